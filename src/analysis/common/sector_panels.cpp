#include "analysis/common/sector_panels.hpp"

#include "bridge/pandas.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::analysis {

using namespace pybind11::literals;
using bridge::FrameValues;

namespace {

py::object sorted_union(py::handle a, py::handle b) { return a.attr("union")(b).attr("sort_values")(); }

}  // namespace

AlignedSectorPanels align_sector_panels(py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns) {
    AlignedSectorPanels aligned;
    aligned.sectors = sorted_union(p_weights.attr("columns"), b_weights.attr("columns"));
    aligned.dates = sorted_union(p_weights.attr("index"), b_weights.attr("index"));

    const std::size_t rows = py::len(aligned.dates), cols = py::len(aligned.sectors);
    auto on_axes = [&](const FrameValues& values) {
        values.require_shape(rows, cols);
        return core::Panel(values.view());
    };
    auto weights = [&](py::handle panel, const char* what) {
        core::Panel filled = on_axes(FrameValues(
            panel.attr("reindex")("index"_a = aligned.dates, "columns"_a = aligned.sectors), what));
        core::forward_fill(filled, 0.0);
        return filled;
    };
    auto returns = [&](py::handle panel, const char* what) {
        return on_axes(FrameValues(panel.attr("reindex")("index"_a = aligned.dates, "columns"_a = aligned.sectors,
                                                         "fill_value"_a = 0),
                                   what));
    };
    // Portfolio first, then benchmark, so that a failing table is reported in that order.
    aligned.p_weights = weights(p_weights, "portfolio weights");
    aligned.b_weights = weights(b_weights, "benchmark weights");
    aligned.p_returns = returns(p_returns, "portfolio returns");
    aligned.b_returns = returns(b_returns, "benchmark returns");
    return aligned;
}

}  // namespace kestrum::analysis
