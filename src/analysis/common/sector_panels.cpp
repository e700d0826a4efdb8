/*
 * Lays a portfolio's and a benchmark's weight and return panels on shared date and category axes
 * and turns them into core::Panel values. sector_axes builds the axes from the two weight panels;
 * align_sector_panels moves them into the result and lays each of the four panels on them through
 * one local routine. That routine either takes the values as they are, gathers cells by label
 * positions, or falls back to a pandas reindex. Weights are then carried forward, while returns
 * keep 0 in the cells their panel lacked.
 */
#include "analysis/common/sector_panels.hpp"

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::analysis {

using namespace pybind11::literals;
using bridge::FrameValues;

namespace {

// pandas union then sort_values: every label found in either index, in ascending order, so a
// category or date held by only one side still gets its own row or column.
py::object sorted_union(py::handle a, py::handle b) { return a.attr("union")(b).attr("sort_values")(); }

}  // namespace

SectorAxes sector_axes(py::handle p_weights, py::handle b_weights) {
    SectorAxes axes;
    // Only the weight panels feed the axes, so a label that appears only in a return panel is
    // dropped when that panel is laid on them.
    axes.sectors = sorted_union(p_weights.attr("columns"), b_weights.attr("columns"));
    axes.dates = sorted_union(p_weights.attr("index"), b_weights.attr("index"));
    return axes;
}

AlignedSectorPanels align_sector_panels(py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns) {
    return align_sector_panels(sector_axes(p_weights, b_weights), p_weights, p_returns, b_weights, b_returns);
}

// Takes the axes by value and moves them into the result, so a caller that already holds a
// SectorAxes does not build it a second time.
AlignedSectorPanels align_sector_panels(SectorAxes axes, py::handle p_weights, py::handle p_returns,
                                        py::handle b_weights, py::handle b_returns) {
    AlignedSectorPanels aligned;
    aligned.dates = std::move(axes.dates);
    aligned.sectors = std::move(axes.sectors);

    // Every panel must come out with exactly this shape, rows × cols; each path below checks it or
    // builds to it.
    const std::size_t rows = py::len(aligned.dates), cols = py::len(aligned.sectors);
    // The four panels mostly share their label objects: each is looked up once.
    struct Lookup {
        py::object labels, targets;
        std::vector<std::int64_t> positions;
    };
    // This cache lives for one call. Entries are matched by object identity (`is`), so two equal
    // but distinct Index objects are looked up separately.
    std::vector<Lookup> looked_up;
    // The panel's cells on the axes as reindexing lays them, `fill` in the cells of labels it
    // lacks. Unique labels are gathered by position; repeated ones go through pandas, which
    // refuses them with its own message.
    auto laid_out = [&](py::handle panel, double fill, const char* what) {
        py::object index = panel.attr("index"), columns = panel.attr("columns");
        const bool same_rows = bridge::same_labels(index, aligned.dates);
        const bool same_columns = bridge::same_labels(columns, aligned.sectors);
        const bool same = same_rows && same_columns;
        // Path choice, for example: an index with a repeated date plus columns that differ from
        // the sectors goes to pandas. Unique labels on both axes with one axis differing go to the
        // gather path. Identical labels on both axes pass through untouched.
        if (!same && !(index.attr("is_unique").cast<bool>() && columns.attr("is_unique").cast<bool>())) {
            const FrameValues values(panel.attr("reindex")("index"_a = aligned.dates, "columns"_a = aligned.sectors,
                                                           "fill_value"_a = fill),
                                     what);
            // Checks that the reindexed frame really has the common shape before its values are
            // wrapped.
            values.require_shape(rows, cols);
            return core::Panel(values.view());
        }
        const FrameValues values(panel, what);
        // Both axes already match label by label, so the panel's own values are used and no
        // relabelling is done.
        if (same) {
            values.require_shape(rows, cols);
            return core::Panel(values.view());
        }
        // Builds, for one axis, where each target label sits in the panel's labels. A matching
        // axis just gets 0..n-1. The lambda returns the vector by value, so a cached entry is
        // copied out and stays valid if looked_up grows later.
        auto positions = [&](bool same_axis, py::handle labels, py::handle targets) {
            if (!same_axis) {
                for (const Lookup& seen : looked_up) {
                    if (seen.labels.is(labels) && seen.targets.is(targets)) return seen.positions;
                }
                looked_up.push_back({py::reinterpret_borrow<py::object>(labels),
                                     py::reinterpret_borrow<py::object>(targets), bridge::positions_in(labels, targets)});
                return looked_up.back().positions;
            }
            std::vector<std::int64_t> identity(py::len(targets));
            std::iota(identity.begin(), identity.end(), std::int64_t{0});
            return identity;
        };
        const std::vector<std::int64_t> row_from = positions(same_rows, index, aligned.dates);
        const std::vector<std::int64_t> col_from = positions(same_columns, columns, aligned.sectors);
        // gather reads each target cell from the row and column that the two position lists give,
        // and puts `fill` where the panel lacks the label.
        return core::gather(values.view(), row_from, col_from, fill);
    };
    auto weights = [&](py::handle panel, const char* what) {
        // Missing cells start as kMissing rather than 0, so forward_fill can tell an absent cell
        // from a real zero weight. For example, a category at 0.3 on d1 and absent on d2 reads 0.3
        // on d2, and 0 on any date before d1.
        core::Panel filled = laid_out(panel, core::kMissing, what);
        core::forward_fill(filled, 0.0);
        return filled;
    };
    // Returns are not carried forward: a date that a return panel lacks counts as a 0 return.
    auto returns = [&](py::handle panel, const char* what) { return laid_out(panel, 0.0, what); };
    // Portfolio first, then benchmark, so that a failing table is reported in that order.
    aligned.p_weights = weights(p_weights, "portfolio weights");
    aligned.b_weights = weights(b_weights, "benchmark weights");
    aligned.p_returns = returns(p_returns, "portfolio returns");
    aligned.b_returns = returns(b_returns, "benchmark returns");
    return aligned;
}

}  // namespace kestrum::analysis
