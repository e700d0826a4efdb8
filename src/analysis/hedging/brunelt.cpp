// kestrum.analysis.hedging.brunelt: index futures and options on them looked through to the
// stocks of their indexes.
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/common/module.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/grouping.hpp"
#include "core/hedging.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

using bridge::asset_types;
using bridge::imported;
using bridge::index_weight_data;
using bridge::instruments_data;
using bridge::movarex;

namespace {

// The comparison is Python equality with the given string, so it is exact. That is why the call
// sites spell "option", "Future" and "INDX" each as the records carry them.
bool is_kind(py::handle record, const char* kind) { return py::object(record.attr("type")).equal(py::str(kind)); }

// Maps each identifier to the index its chain ends on. An identifier is dropped silently when any
// lookup gives None, when the chain does not pass through a Future with a truthy underlying, or
// when that underlying's type is not INDX. Example: an option on a future on an index maps to that
// index, while an option on a stock stops at the Future check. A repeated identifier overwrites
// its own key.
py::dict get_derivatives_underlying_index(py::object order_book_ids) {
    py::dict rv;
    for (auto identifier : order_book_ids) {
        py::object instruments = movarex().attr("instruments");
        py::object ins = instruments(identifier);
        if (ins.is_none()) continue;
        // An option stands on a future; only that one step down is taken.
        if (is_kind(ins, "option")) {
            ins = instruments(ins.attr("underlying_order_book_id"));
            if (ins.is_none()) continue;
        }
        if (!py::hasattr(ins, "underlying_order_book_id") || !is_kind(ins, "Future")) continue;
        py::object underlying = ins.attr("underlying_order_book_id");
        // An empty string and None are both falsy, so either one is rejected before a third lookup
        // is made.
        if (!py::bool_(underlying)) continue;
        ins = instruments(underlying);
        if (ins.is_none() || !is_kind(ins, "INDX")) continue;
        // The key is the identifier as passed, not the future an option stands on, so an option
        // maps straight to the index.
        rv[identifier] = ins.attr("order_book_id");
    }
    return rv;
}

// Assertions follow the interpreter's switch, as Python's own assert statement does.
bool assertions_on() { return imported<"sys">().attr("flags").attr("optimize").cast<int>() == 0; }

// One derivative's look-through: the constituent weights of its index by date, and the
// derivative's weight on the date of each row of that table (missing where it is not held).
struct LookThrough {
    // Rows are dates and columns are constituents. The rows are aligned to holdings dates and the
    // columns become stock labels.
    py::object table;
    std::vector<double> row_weight;
};

// Collects the derivative's weight per date code, then fetches the index's constituent weights for
// all_dates and gives each table row the derivative's weight on that row's date. Raises KeyError
// when the identifier has no holdings row. Raises ValueError when it has two rows on one date,
// with the message pandas reindex gives.
LookThrough look_through(const bridge::LevelCodes& dates, const bridge::LevelCodes& ids, std::span<const double> weights,
                         py::handle order_book_id, py::handle index_id, py::handle all_dates) {
    py::list wanted;
    wanted.append(order_book_id);
    // The code is negative when the label is absent from the ids level. The loop then never runs,
    // held stays false, and the KeyError below follows.
    const std::int64_t code = bridge::positions_in(ids.labels(), wanted)[0];
    std::vector<double> by_date(dates.n_labels(), core::kMissing);
    std::vector<bool> seen(dates.n_labels(), false);
    bool held = false;
    for (std::size_t i = 0; code >= 0 && i < ids.size(); ++i) {
        if (ids.span()[i] != code) continue;
        const auto date = static_cast<std::size_t>(dates.span()[i]);
        if (seen[date]) throw py::value_error("cannot reindex on an axis with duplicate labels");
        seen[date] = true;
        by_date[date] = weights[i];
        held = true;
    }
    if (!held) bridge::raise_key_error(order_book_id);

    LookThrough part{index_weight_data().attr("get_stock_index_weight")(index_id, all_dates), {}};
    // Table rows are positioned among the holdings' date labels. Example: rows [d1, d2, d3] with
    // the derivative held on d1 and d3 only give row_weight [w1, missing, w3]. A row whose date is
    // not a holdings label also stays missing.
    const std::vector<std::int64_t> date_of_row = bridge::positions_in(dates.labels(), part.table.attr("index"));
    part.row_weight.assign(date_of_row.size(), core::kMissing);
    for (std::size_t r = 0; r < date_of_row.size(); ++r)
        if (date_of_row[r] >= 0) part.row_weight[r] = by_date[static_cast<std::size_t>(date_of_row[r])];
    return part;
}

// The distinct labels of several indexes, ascending: the order in which grouping lists them.
py::object sorted_union(const py::list& indexes) {
    // Appends the other indexes to the first, drops repeats and sorts. The list needs at least one
    // index; equity_brunelt always appends the direct stocks' axis last.
    py::object first = indexes[0];
    return first.attr("append")(indexes[py::slice(1, {}, {})]).attr("unique")().attr("sort_values")();
}

// Looks each derivative in underlying_map through to its index constituents and adds the rows
// typed STOCK. It then combines everything per (date, stock) into one series, and a STOCK
// asset_type level is added to its index. Rows of other types that are not in the map do not
// appear in the result.
py::object equity_brunelt(py::object weights, py::object underlying_map) {
    bridge::require_multiindex_series(weights, "weights");
    py::object index = weights.attr("index");
    const bridge::HoldingsIndex holdings(index, bridge::LevelRule::by_name, bridge::MissingLabels::refused);
    const bridge::LevelCodes& dates = holdings.dates();
    const bridge::LevelCodes& ids = holdings.ids();
    const bridge::LevelCodes& types = holdings.types();
    const bridge::SeriesValues values(weights, "weights");
    const auto used = core::used_codes(dates.span(), dates.n_labels());
    // Only the dates some row carries, ascending, are requested from the index weight lookup.
    py::object all_dates = dates.labels().attr("take")(bridge::positions_array(used)).attr("sort_values")();

    std::vector<LookThrough> parts;
    for (auto item : underlying_map.attr("items")()) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        py::object index_id = entry[1];
        // Checked only when Python runs without optimization, as assert is. A value that is not an
        // INDEX raises AssertionError carrying that value.
        if (assertions_on() &&
            !instruments_data().attr("get_asset_type")(index_id).equal(py::object(asset_types().attr("INDEX"))))
            bridge::raise(py::handle(PyExc_AssertionError), index_id);
        // Each map entry yields one part. An entry whose derivative has no holdings row stops the
        // whole call with KeyError.
        parts.push_back(look_through(dates, ids, values.span(), entry[0], index_id, all_dates));
    }

    py::list stock;
    stock.append(asset_types().attr("STOCK"));
    // The code is negative when no label in the types level is STOCK, which leaves stock_rows
    // empty.
    const std::int64_t stock_code = bridge::positions_in(types.labels(), stock)[0];
    std::vector<std::int64_t> stock_rows;
    for (std::size_t i = 0; stock_code >= 0 && i < types.size(); ++i)
        if (types.span()[i] == stock_code) stock_rows.push_back(static_cast<std::int64_t>(i));
    if (parts.empty() && stock_rows.empty()) return py::none();

    // Every part and the stock holdings are summed per (date, stock): all of them are stocks.
    std::vector<std::int64_t> stock_dates, stock_ids;
    std::vector<double> stock_weights;
    for (const std::int64_t row : stock_rows) {
        const auto i = static_cast<std::size_t>(row);
        stock_dates.push_back(dates.span()[i]);
        stock_ids.push_back(ids.span()[i]);
        stock_weights.push_back(values.span()[i]);
    }
    // Both axes gather every date and stock label that a part or a direct stock carries, so every
    // cell that can receive weight has a position.
    py::list date_axes, stock_axes;
    for (const LookThrough& part : parts) {
        date_axes.append(part.table.attr("index"));
        stock_axes.append(part.table.attr("columns"));
    }
    // Taking only the stock rows' codes keeps labels held solely as other asset types off the
    // axes.
    date_axes.append(dates.labels().attr("take")(bridge::positions_array(stock_dates)));
    stock_axes.append(ids.labels().attr("take")(bridge::positions_array(stock_ids)));
    py::object date_axis = sorted_union(date_axes), stock_axis = sorted_union(stock_axes);

    std::vector<bridge::RecordValues> records;
    std::vector<std::vector<std::int64_t>> row_dates, col_stocks;
    std::vector<core::LookThroughTable> tables;
    for (const LookThrough& part : parts) {
        records.emplace_back(part.table);
        row_dates.push_back(bridge::positions_in(date_axis, part.table.attr("index")));
        col_stocks.push_back(bridge::positions_in(stock_axis, part.table.attr("columns")));
    }
    // Each table pairs a part's weight cells and row weights with the positions of its rows and
    // columns on the combined axes.
    for (std::size_t k = 0; k < parts.size(); ++k)
        tables.push_back({records[k].view(), parts[k].row_weight, row_dates[k], col_stocks[k]});
    // remap turns each stock row's date code into the position of that label on date_axis; the
    // next statement does the same for stocks.
    const std::vector<std::int64_t> direct_dates =
        core::remap(stock_dates, bridge::positions_in(date_axis, dates.labels()));
    const std::vector<std::int64_t> direct_stocks =
        core::remap(stock_ids, bridge::positions_in(stock_axis, ids.labels()));
    core::Cells sums = core::looked_through_weights(tables, {direct_dates, direct_stocks, stock_weights},
                                                    py::len(date_axis), py::len(stock_axis));
    // verify_integrity is off because the codes are positions on these very axes, so pandas' check
    // of them is skipped.
    py::object pairs = bridge::pandas().attr("MultiIndex")(
        "levels"_a = py::make_tuple(date_axis, stock_axis),
        "codes"_a = py::make_tuple(bridge::positions_array(sums.rows), bridge::positions_array(sums.cols)),
        "names"_a = py::make_tuple("date", "order_book_id"), "verify_integrity"_a = false);
    py::object result_index = bridge::pandas_util().attr("append_level_in_multi_index")(
        pairs, "asset_type", asset_types().attr("STOCK"));
    // Joined with unnamed look-through parts the holdings' name does not survive.
    py::object name = parts.empty() ? py::object(weights.attr("name")) : py::object(py::none());
    return bridge::make_series(std::move(sums.values), result_index, name);
}

constexpr const char* kUnderlyingIndexDoc = R"(找出标的为指数的衍生品: 指数期货, 以及标的为指数期货的期权

:param order_book_ids: 标的代码
:return: {衍生品代码: 指数代码}
)";

constexpr const char* kEquityBruneltDoc = R"(股票穿透: 将指数期货、期权按指数成分股权重穿透为股票持仓, 与直接持有的股票合并

:param weights: 持仓权重, index=['date', 'order_book_id', 'asset_type']
:param underlying_map: {衍生品代码: 指数代码}, 由 get_derivatives_underlying_index 得到
:return: 穿透后的股票权重, index=['date', 'order_book_id', 'asset_type']; 无可穿透持仓且无股票时为 None
)";

}  // namespace

// Every Python dependency the two functions use is reached once while the module loads, with the
// setup object alive throughout, before the functions are registered.
PYBIND11_MODULE(brunelt, m) {
    const kestrum::analysis::ModuleSetup setup;
    bridge::pandas();
    movarex();
    instruments_data();
    index_weight_data();
    bridge::pandas_util();
    asset_types();

    m.def("get_derivatives_underlying_index", &get_derivatives_underlying_index, py::arg("order_book_ids"),
          kUnderlyingIndexDoc);
    m.def("equity_brunelt", &equity_brunelt, py::arg("weights"), py::arg("underlying_map"), kEquityBruneltDoc);
}
