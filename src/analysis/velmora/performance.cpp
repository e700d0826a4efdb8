// The per-analysis performance object `Velmora` and its lookup in the analysis context.
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "analysis/velmora/velmora.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/logging.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/grouping.hpp"
#include "core/panel.hpp"

namespace kestrum::velmora {

using namespace pybind11::literals;
using bridge::global;
using bridge::imported_attr;

namespace {

// Key under which get_velmora_from_context keeps and finds the instance in the analysis context.
constexpr const char* kContextKey = "velmora";

bool is_series(py::handle value) {
    return PyObject_IsInstance(value.ptr(), bridge::pandas().attr("Series").ptr()) == 1;
}

// Sum per return day of weight times return, over the labels of the holdings' date level; NaN for
// a label no row carries. Series on the index the object built read its date codes from `v`.
py::object sums_by_date(py::object weights, py::object returns, const Velmora& v) {
    // Fast path only when the weights carry the exact index object make_velmora built and the
    // returns share it. The precomputed day codes then stand for the date level without aligning
    // or decoding, and level 0 holds the return days.
    py::object index = weights.attr("index");
    if (index.is(v.coded_index) && py::object(returns.attr("index")).is(index)) {
        const bridge::SeriesValues w(weights, "weights"), r(returns, "returns");
        w.require_length(v.day_codes.size());
        r.require_length(v.day_codes.size());
        py::object days = index.attr("levels")[py::int_(0)];
        return bridge::make_series(
            core::group_sums(v.day_codes, w.span(), r.span(), py::len(days)).products_or(core::kMissing), days);
    }
    // Otherwise both are aligned on the union of their labels, so a row present on one side only
    // meets NaN from the other.
    if (!bridge::same_labels(index, returns.attr("index"))) {
        py::tuple aligned = weights.attr("align")(returns);
        weights = aligned[0];
        returns = aligned[1];
        index = weights.attr("index");
    }
    const bridge::LevelCodes days =
        bridge::complete_level_codes(index, bridge::level_number(index, "date"));
    // Example: rows (day 1, A, weight 0.5, return 0.02) and (day 1, B, weight 0.5, return -0.01)
    // give 0.01 - 0.005 = 0.005 for day 1.
    const bridge::SeriesValues w(weights, "weights"), r(returns, "returns");
    bridge::require_same_length(w, r);
    w.require_length(days.size());
    return bridge::make_series(
        core::group_sums(days.span(), w.span(), r.span(), py::len(days.labels())).products_or(core::kMissing),
        days.labels());
}

}  // namespace

Velmora make_velmora(py::object daily_weights, py::object benchmark_info, py::object daily_returns,
                     py::object special_asset_return, py::object leverage_ratio, py::object is_live) {
    // Checked first, so a non-dict benchmark_info fails before the virtual holdings are built.
    bridge::require_dict(benchmark_info, "benchmark_info", /*explain_subclass=*/true);
    Velmora v;
    v.asset_weight = daily_weights;
    VirtualHoldings holdings = build_virtual_holdings(daily_weights, special_asset_return, truth(is_live));
    v.portfolio_virtual_holdings = holdings.frame;
    // Kept so sums_by_date can recognise the frame's own index by identity and reuse day_codes.
    v.coded_index = holdings.frame.attr("index");
    v.day_codes = std::move(holdings.day_codes);
    // The caller's ratios move, like the weights, from position dates to return days.
    if (is_series(leverage_ratio)) leverage_ratio.attr("index") = holdings.return_days;
    v.shifted_leverage_ratio = leverage_ratio;

    // Without given returns, each return day's portfolio return is the sum of weight times return.
    // Reindexing onto every trading date from the first to the last return day adds days no
    // position moved to, and fillna makes them 0. Example: return days 1 and 3 with trading day 2
    // between give 0 for day 2.
    if (daily_returns.is_none()) {
        py::object sums = sums_by_date(holdings.frame["weight"], holdings.frame["return"], v);
        py::object trading_days = bridge::pandas().attr("to_datetime")(global("movarex").attr(
            "get_trading_dates")(holdings.return_days[py::int_(0)], holdings.return_days[py::int_(-1)]));
        daily_returns = sums.attr("reindex")(trading_days);
        daily_returns.attr("fillna")(0.0, "inplace"_a = true);
    }
    v.portfolio_daily_return = daily_returns;
    v.benchmark_info = benchmark_info;
    // Yields (name, type, detail) in that order; an InvalidInput it raises aborts construction.
    py::tuple checked = checked_benchmark_info(benchmark_info);
    v.benchmark_name = checked[0];
    v.benchmark_type = checked[1];
    v.benchmark_detail = checked[2];
    v.is_live = is_live;
    return v;
}

py::object shifted_asset_weight(const Velmora& v) { return v.portfolio_virtual_holdings["weight"]; }
py::object asset_holding_return(const Velmora& v) { return v.portfolio_virtual_holdings["return"]; }

py::object dates(const Velmora& v) {
    // Copied so that naming it date does not rename the index of portfolio_daily_return.
    py::object index = v.portfolio_daily_return.attr("index").attr("copy")();
    index.attr("name") = "date";
    return index;
}

// Reads shifted_asset_weight through Python so it follows the property, and returns it unchanged
// when there is no leverage ratio.
py::object shifted_asset_weight_no_leverage(py::object self) {
    const Velmora& v = self.cast<const Velmora&>();
    py::object weights = self.attr("shifted_asset_weight");
    if (v.shifted_leverage_ratio.is_none()) return weights;
    // Python division of 1 by the ratio works for a scalar or a Series; a ratio of 2 halves every
    // weight. A Series multiplies along the date level, so each row takes its return day's factor,
    // which relies on make_velmora having moved the ratios onto return days.
    py::object multiplier = py::reinterpret_steal<py::object>(
        PyNumber_TrueDivide(py::int_(1).ptr(), v.shifted_leverage_ratio.ptr()));
    // A null result means Python raised; its exception is rethrown.
    if (!multiplier) throw py::error_already_set();
    if (is_series(multiplier)) return weights.attr("mul")(multiplier, "level"_a = "date");
    return weights * multiplier;
}

py::object portfolio_holding_return_no_leverage(py::object self) {
    py::object sums = sums_by_date(self.attr("shifted_asset_weight_no_leverage"),
                                   self.attr("asset_holding_return"), self.cast<const Velmora&>());
    // Reindexed onto dates, so a date with no holding rows gets NaN here, unlike the 0 filled into
    // portfolio_daily_return.
    return sums.attr("reindex")(self.attr("dates"));
}

namespace {

// The getter is the module's own name for it, read when the member is first read.
py::object benchmark_series(py::object self, const char* regular, const char* live) {
    const Velmora& v = self.cast<const Velmora&>();
    // is_live is tested by Python truth, so any truthy value picks the live getter, which receives
    // the benchmark type, detail and the dates.
    return global(truth(v.is_live) ? live : regular)(v.benchmark_type, v.benchmark_detail, self.attr("dates"));
}

}  // namespace

py::object benchmark_daily_return(py::object self) {
    return benchmark_series(self, "get_benchmark_daily_return", "get_benchmark_daily_return_live");
}

py::object benchmark_holding_return(py::object self) {
    return benchmark_series(self, "get_benchmark_daily_holding_return", "get_benchmark_daily_holding_return_live");
}

py::object get_velmora_from_context(py::object daily_weights, py::object benchmark_info,
                                    py::object daily_returns, py::object special_asset_return,
                                    py::object leverage_ratio, py::object is_live) {
    // Checked on every call, even when a stored instance will be returned.
    bridge::require_dict(benchmark_info, "benchmark_info", /*explain_subclass=*/true);
    const py::object context = global("analysis_context");
    // The line formats the leverage ratios, which costs: only for a logger that takes debug lines.
    py::object logger = context.attr("logger");
    // A logger without isEnabledFor is assumed to take debug lines.
    if (!py::hasattr(logger, "isEnabledFor") ||
        truth(logger.attr("isEnabledFor")(imported_attr<"logging", "DEBUG">()))) {
        const std::string line = "benchmark_info: " + bridge::text_of(benchmark_info) +
                                 ", leverage_ratio: " + bridge::text_of(leverage_ratio) +
                                 ", special_assets_return: " + bridge::text_of(special_asset_return) +
                                 ", is_live: " + bridge::text_of(is_live);
        bridge::log_debug(logger, line);
    }
    py::object stored = context.attr("get_data")(kContextKey);
    // A stored instance is returned as it is: the arguments of later calls are ignored, and only
    // None counts as absent.
    if (!stored.is_none()) return stored;
    // Calling the Python type runs make_velmora through the bound constructor and yields the
    // Python object the context stores.
    py::object velmora = py::type::of<Velmora>()(daily_weights, benchmark_info, daily_returns,
                                                  special_asset_return, leverage_ratio, is_live);
    context.attr("set_data")(kContextKey, velmora);
    return velmora;
}

// Computed at the first read and kept in the instance's __dict__; nothing is kept when the
// computation raises, and an assignment replaces the kept value.
void def_memoised(py::handle cls, const char* name, py::object (*compute)(py::object), const char* doc) {
    // is_method makes the function receive the instance as self when cached_property calls it.
    py::cpp_function getter(compute, py::name(name), py::is_method(cls), doc);
    py::object member = imported_attr<"functools", "cached_property">()(getter);
    // A cached_property made outside a class body has no attribute name until __set_name__ runs;
    // without this call the first read raises TypeError.
    member.attr("__set_name__")(cls, name);
    py::setattr(cls, name, member);
}

}  // namespace kestrum::velmora
