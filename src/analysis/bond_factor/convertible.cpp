// kestrum.analysis.bond_factor.convertible: one day's return of each convertible bond split into an
// underlying term and a premium term.
#include <string>
#include <utility>
#include <vector>

#include "analysis/common/module.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/convertible.hpp"

using bridge::movarex;

namespace {

constexpr const char* kPriceData = "价格数据";
constexpr const char* kTermNames[] = {"holding_return", "premium_return", "underlying_return"};
constexpr const char* kRecordColumns[] = {"order_book_id", "stock_code", "par_value", "listed_date"};

py::object pandas_attr(const char* name) { return bridge::pandas().attr(name); }

py::object identifier_index(py::handle labels) {
    return pandas_attr("Index")(labels, "name"_a = "order_book_id", "dtype"_a = "object");
}

// The client's wide close table, or an empty one over the requested identifiers when it knows no
// price at all.
py::object close_table(py::object answer, py::handle identifiers) {
    if (!answer.is_none()) return answer;
    py::object distinct = py::list(bridge::imported_attr<"builtins", "dict">().attr("fromkeys")(identifiers));
    return pandas_attr("DataFrame")("index"_a = pandas_attr("DatetimeIndex")(py::list(), "name"_a = "date"),
                                    "columns"_a = identifier_index(distinct), "dtype"_a = "float64");
}

// The conversion price in force on `day` of each bond: of its rows effective on or before the day,
// the one the history lists last.
py::object price_in_force(py::handle history, py::handle day) {
    if (history.is_none()) return pandas_attr("Series")("dtype"_a = "float64");
    py::object effective = history.attr("loc")[history["effective_date"].attr("__le__")(day)];
    py::object bonds = effective.attr("index").attr("get_level_values")(0);
    py::object last = effective.attr("loc")[bonds.attr("duplicated")("keep"_a = "last").attr("__invert__")()];
    return pandas_attr("Series")(last["conversion_price"].attr("to_numpy")(),
                                 "index"_a = last.attr("index").attr("get_level_values")(0), "dtype"_a = "float64");
}

// One value per bond of `bonds`, read by label from a Series (missing where it has none).
bridge::SeriesValues per_bond(py::handle series, py::handle bonds) {
    return bridge::SeriesValues(series.attr("reindex")(bonds));
}

py::tuple empty_result(py::handle closes) {
    py::object terms = pandas_attr("DataFrame")("index"_a = identifier_index(py::list()),
                                                "columns"_a = py::make_tuple(kTermNames[0], kTermNames[1], kTermNames[2]),
                                                "dtype"_a = "float64");
    return py::make_tuple(terms, closes);
}

py::tuple calc_convertible_attribution_terms(py::object previous_convertible_list, py::object date) {
    // The listed dates and the close tables' rows are compared with it as timestamps.
    date = bridge::date_argument(date, "date");
    py::object previous = movarex().attr("get_previous_trading_date")(date);
    py::list records(movarex().attr("convertible").attr("instruments")(previous_convertible_list));
    py::list fields;
    for (auto record : records) fields.append(bridge::imported_attr<"builtins", "vars">()(record));
    py::object info = pandas_attr("DataFrame")(fields);
    for (const char* column : kRecordColumns)
        if (!info.attr("columns").contains(column)) info[column] = py::none();
    info = info.attr("set_index")("order_book_id");

    if (py::len(previous_convertible_list) == 0) {
        py::object closes = pandas_attr("Series")("index"_a = identifier_index(py::list()), "dtype"_a = "float64",
                                                  "name"_a = previous);
        return empty_result(closes);
    }
    // The two days' closes of every requested bond. A day the client has no row for is a day
    // without closes: each bond then has missing terms, never a carried-forward price.
    py::list days;
    days.append(previous);
    days.append(date);
    py::object bond_close = close_table(
        movarex().attr("get_price")(previous_convertible_list, previous, date, "adjust_type"_a = "none",
                                    "fields"_a = "close", "expect_df"_a = false),
        previous_convertible_list).attr("reindex")(days);
    const auto row = [](py::handle table, int i) -> py::object { return table.attr("iloc")[py::int_(i)]; };
    // The previous closes are handed back even for bonds the client has no record of.
    py::object previous_closes = row(bond_close, 0).attr("copy")();
    if (py::len(records) == 0) return empty_result(previous_closes);

    py::list stock_codes = info["stock_code"].attr("tolist")();
    py::object stock_close = close_table(movarex().attr("get_price")(stock_codes, previous, date, "adjust_type"_a = "none",
                                                                     "fields"_a = "close"),
                                         stock_codes)
                                 .attr("reindex")(days);
    py::object history = movarex().attr("convertible").attr("get_conversion_price")(previous_convertible_list);
    py::object price_now = price_in_force(history, date);

    py::object listing_mask = info["listed_date"].attr("__eq__")(date);
    py::object listing = info.attr("index")[listing_mask];
    py::object seasoned = info.attr("index")[listing_mask.attr("__invert__")()];
    // Each bond reads its own stock's close, so two bonds of one company each get theirs.
    const auto stock_of = [&](py::handle bonds) { return info["stock_code"].attr("reindex")(bonds).attr("to_numpy")(); };
    py::object par = info["par_value"].attr("astype")("float64");

    py::object close_before = row(bond_close, 0), close_now = row(bond_close, 1);
    py::object stock_before = row(stock_close, 0), stock_now = row(stock_close, 1);
    py::object price_before = price_in_force(history, previous);

    const bridge::SeriesValues s_par = per_bond(par, seasoned), s_close_before = per_bond(close_before, seasoned),
                               s_close = per_bond(close_now, seasoned),
                               s_stock_before = per_bond(stock_before, stock_of(seasoned)),
                               s_stock = per_bond(stock_now, stock_of(seasoned)),
                               s_price_before = per_bond(price_before, seasoned), s_price = per_bond(price_now, seasoned);
    const bridge::SeriesValues l_par = per_bond(par, listing), l_close = per_bond(close_now, listing),
                               l_stock = per_bond(stock_now, stock_of(listing)), l_price = per_bond(price_now, listing);

    // A return measured from a close or a par value of 0 is no return.
    const auto zero_closes = core::zero_bases(s_close_before.span());
    const auto zero_pars = core::zero_bases(l_par.span());
    if (!zero_closes.empty() || !zero_pars.empty()) {
        py::list identifiers, dates;
        for (const std::size_t i : zero_closes) identifiers.append(seasoned[py::int_(i)]);
        for (const std::size_t i : zero_pars) identifiers.append(listing[py::int_(i)]);
        if (!zero_closes.empty()) dates.append(previous);
        if (!zero_pars.empty()) dates.append(date);
        bridge::raise_missing_data(kPriceData, identifiers, dates);
    }

    core::Panel terms = core::convertible_terms(
        {s_par.span(), s_close_before.span(), s_close.span(), s_stock_before.span(), s_stock.span(),
         s_price_before.span(), s_price.span()},
        {l_par.span(), l_close.span(), l_stock.span(), l_price.span()});
    py::object bonds = seasoned.attr("append")(listing).attr("rename")("order_book_id");
    py::object table = bridge::make_frame(std::move(terms), bonds,
                                          py::make_tuple(kTermNames[0], kTermNames[1], kTermNames[2]));

    // A bond listing on the day was bought at par the day before.
    for (std::size_t i = 0; i < l_par.size(); ++i)
        previous_closes.attr("loc")[listing[py::int_(i)]] = l_par.span()[i];
    return py::make_tuple(table, previous_closes);
}

constexpr const char* kConvertibleDoc = R"(可转债归因: 将可转债当日收益拆分为正股收益项与溢价收益项

转股价值 = 面值 / 转股价 * 正股收盘价;
正股项 = 转股价值的变动 / 前收盘价, 溢价项 = (收盘价 - 转股价值) 的变动 / 前收盘价。
当日上市的可转债以面值为基准, 视为按面值持有且溢价为 0。

:param previous_convertible_list: 前一交易日持有的可转债代码
:param date: 归因日期
:return: (归因结果 DataFrame, columns=['holding_return', 'premium_return', 'underlying_return'],
          前一交易日收盘价 (当日上市的为面值))
)";

}  // namespace

PYBIND11_MODULE(convertible, m) {
    const kestrum::analysis::ModuleSetup setup;
    bridge::pandas();
    movarex();

    m.def("calc_convertible_attribution_terms", &calc_convertible_attribution_terms,
          py::arg("previous_convertible_list"), py::arg("date"), kConvertibleDoc);
}
