#include "bridge/sector_panels.hpp"

#include "bridge/pandas.hpp"
#include "core/bhb.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

namespace {

py::object sorted_union(py::handle a, py::handle b) { return a.attr("union")(b).attr("sort_values")(); }

}  // namespace

AlignedSectorPanels align_sector_panels(py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns) {
    AlignedSectorPanels aligned;
    aligned.sectors = sorted_union(p_weights.attr("columns"), b_weights.attr("columns"));
    aligned.dates = sorted_union(p_weights.attr("index"), b_weights.attr("index"));

    auto weights = [&](py::handle panel) {
        core::Panel filled(FrameValues(panel.attr("reindex")("index"_a = aligned.dates,
                                                             "columns"_a = aligned.sectors))
                               .view());
        core::forward_fill(filled, 0.0);
        return filled;
    };
    auto returns = [&](py::handle panel) {
        return core::Panel(FrameValues(panel.attr("reindex")("index"_a = aligned.dates,
                                                             "columns"_a = aligned.sectors,
                                                             "fill_value"_a = 0))
                               .view());
    };
    // Portfolio first, then benchmark, so that a failing table is reported in that order.
    aligned.p_weights = weights(p_weights);
    aligned.b_weights = weights(b_weights);
    aligned.p_returns = returns(p_returns);
    aligned.b_returns = returns(b_returns);
    return aligned;
}

}  // namespace kestrum::bridge
