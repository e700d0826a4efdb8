#pragma once

#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"

namespace kestrum::bridge {

// The platform services the analyses call, as the calling module binds them when it loads (every
// module that calls one binds it under this name). They are read at each use, as Python reads its
// globals, so an application or a test may swap the client, its active market or the functions.
inline py::object movarex() { return global("movarex"); }
inline py::object instruments_data() { return global("instruments_data"); }
inline py::object index_weight_data() { return global("index_weight_data"); }

// The package's asset-type constants (plain strings).
inline py::object asset_types() { return global("AssetType"); }

}  // namespace kestrum::bridge
