#pragma once

#include <pybind11/pybind11.h>

#include "core/panel.hpp"

namespace kestrum::analysis {

namespace py = pybind11;

// Two sides' sector panels laid on common axes, the way every attribution by category compares
// them: categories and dates are the sorted unions of the two weight panels' labels (the return
// panels add none), weights are carried forward down the dates with 0 before a category's first
// value, and returns are 0 in the cells a return panel lacks (its own empty cells stay empty).
struct AlignedSectorPanels {
    py::object dates;
    py::object sectors;
    core::Panel p_weights, p_returns, b_weights, b_returns;
};

AlignedSectorPanels align_sector_panels(py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns);

// The common axes alone, and the alignment on axes already taken (a caller that reads panels
// already on them directly).
struct SectorAxes {
    py::object dates;
    py::object sectors;
};
SectorAxes sector_axes(py::handle p_weights, py::handle b_weights);
AlignedSectorPanels align_sector_panels(SectorAxes axes, py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns);

}  // namespace kestrum::analysis
