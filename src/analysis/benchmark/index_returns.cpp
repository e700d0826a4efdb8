// Index and yield daily returns.
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/benchmark/benchmark.hpp"
#include "bridge/dates.hpp"
#include "core/index_returns.hpp"

namespace kestrum::benchmark {

namespace {

// The valuation range starts at the bank previous trading date before the first requested date.
// This gives the first day a price to compare with.
py::object bond_index_returns(py::handle order_book_id, py::handle dates) {
    py::object pre_date = calendar_data().attr("get_bank_previous_trading_date")(first(dates));
    py::object valuations = movarex().attr("bond").attr("get_index_valuation")(
        order_book_id, "start_date"_a = pre_date, "end_date"_a = last(dates));
    // When there are no valuations, the result is a zero Series on `dates` named "return".
    if (valuations.is_none()) return constant_series(py::float_(0.0), dates, "return", true);

    // The end-of-day price column is taken from the rows under this index id.
    py::object prices = valuations.attr("loc")[order_book_id]["price_eod"];
    const bridge::SeriesValues price_values(prices, "index valuations");
    const bridge::Int64Values valued_on = bridge::nanoseconds(prices.attr("index"));
    // Each price must have its own valuation date, so the two lengths must agree.
    price_values.require_length(valued_on.size());
    py::object index = bridge::date_index(dates);
    const bridge::Int64Values days = bridge::nanoseconds(index);
    const std::int64_t pre_ns = bridge::nanoseconds_of(pre_date, "the previous trading date");
    // The returns follow the rule in the module's docstring for _get_index_returns: each day uses
    // its latest valuation on or before it, the first day is compared with pre_date, and a day
    // with no valuation gets 0.
    std::vector<double> returns =
        core::valuation_returns(valued_on.span(), price_values.span(), pre_ns, days.span());
    return bridge::make_series(std::move(returns), index, py::str("return"));
}

}  // namespace

// Bond indexes are priced from valuations. Any other id reads the market layer's daily returns,
// from the bond or the equity getter depending on maybe_bond.
py::object get_index_returns(py::object benchmark_detail, py::object dates) {
    if (maybe_bond_index(benchmark_detail)) return bond_index_returns(benchmark_detail, dates);
    const char* getter = py::bool_(instruments_data().attr("maybe_bond")(benchmark_detail))
                             ? "get_bond_daily_returns"
                             : "get_equity_daily_returns";
    // The getter takes a list of identifiers and returns a table with one column per id. The
    // single column is then picked out.
    py::list one_identifier;
    one_identifier.append(benchmark_detail);
    py::object table = daily_return_data().attr(getter)(one_identifier, dates);
    return named(table[benchmark_detail], "return");
}

// An id starting with "YIELD" names a yield-curve tenor. Any other id is read as an interbank
// offered rate code.
py::object get_yield_daily_returns(py::object benchmark_detail, py::object dates) {
    py::object annual;
    if (py::bool_(benchmark_detail.attr("startswith")("YIELD"))) {
        // "YIELD" has five characters, so slicing from 5 leaves exactly the text after the prefix.
        // That text is used both as the tenor argument and as the column picked from the curve.
        py::object tenor = benchmark_detail[py::slice(5, {}, {})];
        annual = movarex().attr("get_yield_curve")(first(dates), last(dates), "tenor"_a = tenor)[tenor];
    } else {
        annual = movarex().attr("bond").attr("get_interbank_offered_rate")(benchmark_detail, first(dates),
                                                                           last(dates));
        // An interbank rate with no data gives a zero Series named "returns", not "return", as
        // kYieldDoc documents.
        if (annual.is_none()) return constant_series(py::float_(0.0), dates, "returns", true);
    }
    // The annual rates are reindexed onto the requested dates before conversion, so the result's
    // index is the reindexed one.
    py::object on_dates = pandas_util().attr("maybe_reindex")(annual, dates);
    const bridge::SeriesValues values(on_dates, "annual rates");
    // The docstring gives the conversion as (1 + a) ** (1 / 365) - 1. For example, a = 0.0365
    // gives about 0.0000982 per day.
    return bridge::make_series(core::daily_returns_from_annual(values.span()), on_dates.attr("index"),
                               py::str("return"));
}

}  // namespace kestrum::benchmark
