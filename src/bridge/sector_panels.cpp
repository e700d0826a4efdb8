/*
 * Lays the portfolio and benchmark sector frames onto one grid of dates and sectors and returns
 * them with that grid. The grid is the sorted union of the two weight frames' indexes and columns,
 * so return frames add no labels of their own. A frame whose labels already equal the grid is
 * taken as it is. Unique labels are gathered by position, and repeated ones go through pandas
 * reindex. Weights get NaN in new cells and are then carried forward down the dates, while returns
 * get 0.
 */
#include "bridge/sector_panels.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bridge/labelled_panels.hpp"
#include "bridge/multiindex.hpp"
#include "bridge/pandas.hpp"
#include "core/bhb.hpp"
#include "core/reshape.hpp"

namespace kestrum::bridge {

using namespace pybind11::literals;

namespace {

// Both arguments are pandas indexes; the union is sorted so both sides see the same order of
// labels.
py::object sorted_union(py::handle a, py::handle b) { return a.attr("union")(b).attr("sort_values")(); }

}  // namespace

AlignedSectorPanels align_sector_panels(py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns) {
    AlignedSectorPanels aligned;
    // Only the weight frames decide the axes: a sector or date found only in a return frame is
    // dropped when that frame is laid out.
    aligned.sectors = sorted_union(p_weights.attr("columns"), b_weights.attr("columns"));
    aligned.dates = sorted_union(p_weights.attr("index"), b_weights.attr("index"));

    const std::size_t rows = py::len(aligned.dates), cols = py::len(aligned.sectors);
    // The panel's cells on the axes as reindexing lays them, `fill` in the cells of labels it
    // lacks. Unique labels are gathered by position; repeated ones go through pandas, which
    // refuses them with its own message.
    auto laid_out = [&](py::handle panel, double fill, const char* what) {
        py::object index = panel.attr("index"), columns = panel.attr("columns");
        const bool same = same_labels(index, aligned.dates) && same_labels(columns, aligned.sectors);
        if (!same && !(index.attr("is_unique").cast<bool>() && columns.attr("is_unique").cast<bool>())) {
            const FrameValues values(panel.attr("reindex")("index"_a = aligned.dates, "columns"_a = aligned.sectors,
                                                           "fill_value"_a = fill),
                                     what);
            // Whatever pandas returns is checked against the grid, so a reindex that does not give
            // rows x cols cells is reported under `what`.
            values.require_shape(rows, cols);
            return core::Panel(values.view());
        }
        const FrameValues values(panel, what);
        if (same) {
            values.require_shape(rows, cols);
            return core::Panel(values.view());
        }
        // A negative position marks a grid label the panel lacks; the loop below relies on this.
        const std::vector<std::int64_t> row_from = positions_in(index, aligned.dates);
        const std::vector<std::int64_t> col_from = positions_in(columns, aligned.sectors);
        core::Panel laid = core::gather(values.view(), row_from, col_from);
        // With a NaN fill the gathered cells are kept as they are. Otherwise each cell whose date
        // or sector is absent from the panel is set to fill, so a return on a date the return
        // frame lacks counts as 0.
        if (!std::isnan(fill)) {
            for (std::size_t j = 0; j < cols; ++j) {
                for (std::size_t i = 0; i < rows; ++i) {
                    if (row_from[i] < 0 || col_from[j] < 0) laid(i, j) = fill;
                }
            }
        }
        return laid;
    };
    auto weights = [&](py::handle panel, const char* what) {
        // Weights for a sector seen only in the other side's frame start as NaN. forward_fill then
        // gives 0 up to its first value and the last known weight after it, e.g. NaN, 0.3, NaN
        // becomes 0, 0.3, 0.3.
        core::Panel filled = laid_out(panel, std::numeric_limits<double>::quiet_NaN(), what);
        core::forward_fill(filled, 0.0);
        return filled;
    };
    auto returns = [&](py::handle panel, const char* what) { return laid_out(panel, 0.0, what); };
    // Portfolio first, then benchmark, so that a failing table is reported in that order.
    aligned.p_weights = weights(p_weights, "portfolio weights");
    aligned.b_weights = weights(b_weights, "benchmark weights");
    aligned.p_returns = returns(p_returns, "portfolio returns");
    aligned.b_returns = returns(b_returns, "benchmark returns");
    return aligned;
}

}  // namespace kestrum::bridge
