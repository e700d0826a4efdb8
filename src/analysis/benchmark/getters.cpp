// Benchmark daily and holding returns by benchmark type; a mixed index weights its members' series.
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/benchmark/benchmark.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::benchmark {

namespace {

// The live getter takes the bare id, and its column for that id is returned as is, keeping the
// getter's own name.
py::object live_index_returns(py::handle order_book_id, py::handle dates) {
    return daily_return_data().attr("get_daily_returns_live")(order_book_id, dates)[order_book_id];
}

// The members' returns weighted by their shares, on `dates`; a date a member lacks is missing.
template <typename MemberReturn>
py::object weighted_members(py::handle benchmark_detail, py::handle dates, const char* name,
                            MemberReturn member_return) {
    // On the dates as the market reads them, which is how the members' returns come back.
    py::object sum = constant_series(py::float_(0.0), bridge::date_index(dates), name, true);
    // The zero series only supplies the normalized index; totals build up in acc, one per date.
    py::object index = sum.attr("index");
    std::vector<double> acc(py::len(index), 0.0);
    for (auto item : benchmark_detail.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // pandas multiplies, so a share that is no number fails as its arithmetic does.
        py::object weighted = member_return(pair[0], dates) * pair[1];
        // bridge::reindexed_unless_same puts the member on the common index; its length must then
        // match acc.
        weighted = bridge::reindexed_unless_same(weighted, index);
        const bridge::SeriesValues values(weighted, "member return");
        values.require_length(acc.size());
        // Shares 0.6 and 0.4 with member returns 0.01 and 0.02 on a date leave 0.014 in acc there.
        core::add_values(acc, values.span());
    }
    return bridge::make_series(std::move(acc), index, py::str(name));
}

}  // namespace

py::object get_benchmark_daily_return(py::object benchmark_type, py::object benchmark_detail,
                                      py::object dates) {
    if (is_type(benchmark_type, "INDEX")) return get_index_returns(benchmark_detail, dates);
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", true);
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    // Any type besides INDEX, CASH and YIELD_RATE is summed as a mix, with no MIXED_INDEX check.
    return weighted_members(benchmark_detail, dates, "returns", [](py::handle id, py::handle d) {
        return get_index_returns(py::reinterpret_borrow<py::object>(id), py::reinterpret_borrow<py::object>(d));
    });
}

py::object get_benchmark_daily_return_live(py::object benchmark_type, py::object benchmark_detail,
                                           py::object dates) {
    if (is_type(benchmark_type, "INDEX")) return live_index_returns(benchmark_detail, dates);
    // Cash uses the detail itself as the return on every date.
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", true);
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    // Named "returns", while the holding-return mixes are named "return".
    return weighted_members(benchmark_detail, dates, "returns", live_index_returns);
}

py::object get_benchmark_daily_holding_return(py::object benchmark_type, py::object benchmark_detail,
                                              py::object dates) {
    if (is_type(benchmark_type, "INDEX")) return get_index_holding_return(benchmark_detail, dates);
    // Holding-return cash keeps the detail's own dtype instead of casting to float.
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", false);
    // A yield has no constituents, so its holding return is its daily yield return.
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    // Unknown types are rejected here, unlike in the daily-return getters.
    if (!is_type(benchmark_type, "MIXED_INDEX")) bridge::raise_not_implemented(benchmark_type);
    return weighted_members(benchmark_detail, dates, "return", [](py::handle id, py::handle d) {
        return get_index_holding_return(py::reinterpret_borrow<py::object>(id),
                                        py::reinterpret_borrow<py::object>(d));
    });
}

py::object get_benchmark_daily_holding_return_live(py::object benchmark_type, py::object benchmark_detail,
                                                   py::object dates) {
    // Live index holding returns always use stock weights and live constituent returns.
    if (is_type(benchmark_type, "INDEX")) return get_index_holding_return_live(benchmark_detail, dates);
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", false);
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    if (!is_type(benchmark_type, "MIXED_INDEX")) bridge::raise_not_implemented(benchmark_type);
    return weighted_members(benchmark_detail, dates, "return", [](py::handle id, py::handle d) {
        return get_index_holding_return_live(py::reinterpret_borrow<py::object>(id),
                                             py::reinterpret_borrow<py::object>(d));
    });
}

}  // namespace kestrum::benchmark
