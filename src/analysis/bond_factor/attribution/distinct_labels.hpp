#pragma once

// Labels each once in order of first appearance, as pandas' unique() lists them, read from the
// codes of an index level or the identities of an object column instead of hashing every row.

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/index.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// One level of a MultiIndex: its codes, the labels its rows carry in order of first appearance,
// and the position in that list of each label of the level (-1 for a label no row carries).
// `missing` tells that some row lacks its label (code -1), which the list leaves out.
struct LevelOrder {
    LevelOrder(py::handle multiindex, std::size_t level);

    bridge::LevelCodes codes;
    py::list labels;
    std::vector<std::int64_t> position_of_label;
    bool missing = false;
};

// column.dropna().unique().tolist() of a Series: the distinct values that are not missing, in
// order of first appearance.
py::list distinct_values(py::handle column);

}  // namespace kestrum::attribution
