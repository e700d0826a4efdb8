// Index and benchmark weights, and index holding returns (the previous trading day's weights times
// the day's constituent returns).
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/benchmark/benchmark.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::benchmark {

// Reads the index's weight table, chosen by whether maybe_bond_index takes the id for a bond
// index, and turns the table's cells into one long Series. Each picked cell keeps its row label
// and column label. A constant asset_type label (BOND or STOCK) is added as a third index level.
// When no cell is picked, n is 0 and the result is an empty Series on an empty three-level index.
py::object get_index_weights(py::object order_book_id, py::object dates) {
    bridge::require_str(order_book_id, "order_book_id");
    const bool bond = maybe_bond_index(order_book_id);
    py::object table = index_weight_data().attr(bond ? "get_bond_index_weight" : "get_stock_index_weight")(
        order_book_id, dates);
    py::object asset_type = asset_types().attr(bond ? "BOND" : "STOCK");

    core::Cells cells;
    {
        // The block ends the FrameValues reading of the table once its cells are copied into
        // `cells`, before new pandas objects are built.
        const bridge::FrameValues weights(table, "index weights");
        cells = core::present_cells(weights.view());
    }
    py::object rows = table.attr("index"), columns = table.attr("columns");
    // cells.rows and cells.cols hold, for each kept value, its row and column position in the
    // table, so `take` turns them into the labels of each cell.
    const auto n = static_cast<py::ssize_t>(cells.values.size());
    py::array_t<std::int64_t> row_positions(n, cells.rows.data());
    py::array_t<std::int64_t> col_positions(n, cells.cols.data());
    // numpy.full repeats the one asset type n times, giving the third level the same length as the
    // other two.
    py::object asset_level = bridge::numpy().attr("full")(n, asset_type, "dtype"_a = "object");
    py::object index = bridge::pandas().attr("MultiIndex").attr("from_arrays")(
        py::make_tuple(rows.attr("take")(row_positions), columns.attr("take")(col_positions), asset_level),
        "names"_a = py::make_tuple(rows.attr("name"), columns.attr("name"), "asset_type"));
    return bridge::make_series(std::move(cells.values), index, py::str("weight"));
}

// An INDEX benchmark is one index's weights. A MIXED_INDEX benchmark reads benchmark_detail as a
// mapping from index id to share. Each index's weights are scaled by its share. Any other type
// raises not-implemented.
py::object get_benchmark_weights(py::object benchmark_type, py::object benchmark_detail, py::object dates) {
    bridge::require_str(benchmark_type, "benchmark_type");
    py::object weights;
    if (is_type(benchmark_type, "INDEX")) {
        weights = get_index_weights(benchmark_detail, dates);
    } else if (is_type(benchmark_type, "MIXED_INDEX")) {
        py::list parts;
        // Example: {A: 0.7, B: 0.3} gives A's weights times 0.7 followed by B's times 0.3. An
        // empty mapping leaves `parts` empty, which pandas.concat refuses.
        for (auto item : benchmark_detail.attr("items")()) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            parts.append(get_index_weights(pair[0], dates) * pair[1]);
        }
        weights = bridge::pandas().attr("concat")(parts, "copy"_a = false, "sort"_a = true);
        // Any weights still missing after concatenation become 0, in place on the concatenated
        // Series.
        weights.attr("fillna")(0.0, "inplace"_a = true);
    } else {
        bridge::raise_not_implemented(benchmark_type);
    }
    return named(weights, "weight");
}

namespace {

// Each date is moved one trading date back by the module's shift1_by_trading_date, looked up when
// called, with right=False.
py::object previous_trading_dates(py::handle dates) {
    return global("shift1_by_trading_date")(dates, "right"_a = false);
}

// Sum over constituents of the previous trading day's weight times the day's return.
py::object holding_return(py::handle order_book_id, py::handle dates, py::handle weight_dates,
                          const char* weight_getter, const char* return_getter) {
    // The weights are fetched on the shifted dates, so the row for day T holds the weights of day
    // T-1.
    py::object weights = index_weight_data().attr(weight_getter)(order_book_id, weight_dates);
    // With no weights there are no constituents to sum over, and the result is a zero Series on
    // `dates` named "return".
    if (py::bool_(weights.attr("empty"))) return constant_series(py::float_(0.0), dates, "return", false);
    // The returns are requested only for the constituents the weight table has as columns, on the
    // unshifted dates.
    py::object day_returns = daily_return_data().attr(return_getter)(weights.attr("columns"), dates);
    // The returns come by the market's reading of the dates, which the weights must share.
    weights.attr("index") = bridge::date_index(dates);

    // Tables on the same labels (the common case) are read as they are; otherwise they are aligned
    // as pandas arithmetic aligns them (the union of the labels, missing where a table has no cell).
    if (!bridge::same_labels(day_returns.attr("index"), weights.attr("index")) ||
        !bridge::same_labels(day_returns.attr("columns"), weights.attr("columns"))) {
        // DataFrame.align joins both axes by their union by default and returns the pair in call
        // order: returns first, weights second.
        const py::tuple aligned = day_returns.attr("align")(weights);
        day_returns = aligned[0];
        weights = aligned[1];
    }
    py::object rows = day_returns.attr("index");
    const bridge::FrameValues w(weights, "constituent weights");
    const bridge::FrameValues r(day_returns, "constituent returns");
    // The weighted sum reads the two arrays cell for cell, so their shapes must match exactly.
    r.require_shape(w.view().rows, w.view().cols);
    // Each row gives the sum over its columns of weight times return. Example: weights 0.6 and 0.4
    // with returns 0.01 and -0.02 give 0.006 - 0.008 = -0.002.
    return bridge::make_series(core::weighted_row_sums(w.view(), r.view()), rows, py::str("return"));
}

}  // namespace

py::object get_index_holding_return(py::object order_book_id, py::object dates) {
    bridge::require_str(order_book_id, "order_book_id");
    py::object weight_dates = previous_trading_dates(dates);
    // A single test picks both getters, so bond weights are always paired with bond returns and
    // stock weights with equity returns.
    const bool bond = maybe_bond_index(order_book_id);
    return holding_return(order_book_id, dates, weight_dates,
                          bond ? "get_bond_index_weight" : "get_stock_index_weight",
                          bond ? "get_bond_daily_returns" : "get_equity_daily_returns");
}

// This path always uses stock index weights with the live daily returns and makes no bond-index
// check.
py::object get_index_holding_return_live(py::object order_book_id, py::object dates) {
    bridge::require_str(order_book_id, "order_book_id");
    return holding_return(order_book_id, dates, previous_trading_dates(dates), "get_stock_index_weight",
                          "get_daily_returns_live");
}

}  // namespace kestrum::benchmark
