#pragma once

#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

// The platform services the analyses call. Modules are looked up by attribute at each use, so an
// application or a test may swap the active market or the functions themselves.
inline const py::module_& movarex() { return imported<"movarex">(); }
inline const py::module_& instruments_data() { return imported<"kestrum.marketdata.instruments_data">(); }
inline const py::module_& index_weight_data() { return imported<"kestrum.marketdata.index_weight_data">(); }
inline const py::module_& pandas_util() { return imported<"kestrum.utils.pandas_util">(); }

// The package's asset-type constants (plain strings, fixed at import).
inline const py::object& asset_types() { return imported_attr<"kestrum.const", "AssetType">(); }

}  // namespace kestrum::bridge
