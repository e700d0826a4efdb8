// The entry of bond factor attribution, its multi-period worker and the result it returns.
#include <cmath>
#include <span>
#include <string>
#include <unordered_map>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/bond_terms.hpp"
#include "core/bond_weighting.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

py::object bond_client() { return bridge::movarex().attr("bond"); }

// The bucket table of a side that is missing: the one bucket "其他-AAA", 0.0 on every date.
py::object zero_buckets(py::handle dates) {
    py::dict columns;
    columns["其他-AAA"] = 0.0;
    return bridge::pandas().attr("DataFrame")(columns, "index"_a = dates);
}

// The weights times the leverage ratio: a number for every weight, or a Series of one multiplier
// per return day, which applies to the position date before it.
py::object leveraged(py::object daily_weights, py::object leverage_ratio) {
    // Dividing by int 1 is Python's true division. It turns an int ratio into a float and leaves a
    // Series a Series; an operand that cannot be divided raises here. Example: 2 becomes 2.0.
    py::object multiplier = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(leverage_ratio.ptr(), py::int_(1).ptr()));
    if (!multiplier) throw py::error_already_set();
    // A scalar scales every weight.
    if (!py::isinstance(multiplier, bridge::pandas().attr("Series"))) return daily_weights * multiplier;

    // Several return days may share one position date (a multiplier given for every calendar
    // day): the position takes the value of the latest of them, the return day that follows it.
    std::unordered_map<std::int64_t, std::size_t> position_of;
    const bridge::SeriesValues values(multiplier);
    std::size_t i = 0;
    for (py::handle date : multiplier.attr("index")) {
        // Each multiplier date is keyed by its previous trading date in nanoseconds. A later entry
        // overwrites an earlier one, so the last in index order wins. Example: Sat, Sun and Mon
        // all key to the preceding Fri, and Fri takes Mon's multiplier.
        position_of[bridge::nanoseconds_of(bond_client().attr("get_previous_trading_date")(date),
                                           "the previous trading date")] = i++;
    }
    const bridge::SeriesValues weights(daily_weights, "daily_weights");
    py::object dates = daily_weights.attr("index").attr("get_level_values")(1);
    const bridge::Int64Values weight_dates = bridge::nanoseconds(dates);
    std::vector<double> result(weights.size());
    for (std::size_t row = 0; row < result.size(); ++row) {
        const auto it = position_of.find(weight_dates.span()[row]);
        // A weight date with no multiplier on the following return day raises KeyError with that
        // date.
        if (it == position_of.end()) bridge::raise_key_error(dates[py::int_(row)]);
        result[row] = weights.span()[row] * values.span()[it->second];
    }
    // The result keeps the weights' index and name, so it can replace daily_weights.
    return bridge::make_series(std::move(result), daily_weights.attr("index"), daily_weights.attr("name"));
}

// A missing factor reads 0.0. get serves both a dict and a Series.
py::object value_or_zero(py::handle mapping, const char* key) { return mapping.attr("get")(key, 0.0); }

py::dict factor_item(const char* name, py::handle portfolio, py::handle benchmark) {
    py::dict item;
    item["factor"] = name;
    item["portfolio"] = value_or_zero(portfolio, name);
    item["benchmark"] = value_or_zero(benchmark, name);
    return item;
}

// Example: portfolio 0.03 and benchmark 0.01 give active 0.02.
void set_active(py::dict item) { item["active"] = py::object(item["portfolio"]) - py::object(item["benchmark"]); }

void add_to(py::dict group, const char* key, py::handle value) { group[key] = py::object(group[key]) + value; }

// Each bond's daily weighted terms summed over the linking dates, coefficient times term.
py::object linked_by_bond(py::handle attributions, py::handle linking) {
    py::object index = attributions.attr("index");
    // sort=True puts the bonds in sorted order. The result's rows follow that order, not the order
    // of first appearance.
    py::tuple groups = bridge::pandas().attr("factorize")(index.attr("get_level_values")(0), "sort"_a = true);
    const auto codes = bridge::ensured<bridge::CArray<std::int64_t>>(groups[0]);
    const std::span<const std::int64_t> group(codes.data(), static_cast<std::size_t>(codes.size()));
    // link holds, for each row, the position of its date in the linking coefficients' index.
    const std::vector<std::int64_t> link =
        bridge::positions_in(linking.attr("index"), index.attr("get_level_values")(1));
    const bridge::SeriesValues coefficients(linking);
    const bridge::FrameValues values(attributions);
    core::Panel sums = core::linked_sums(group, link, coefficients.span(), values.view(), py::len(groups[1]));
    return bridge::make_frame(std::move(sums), bridge::pandas().attr("Index")(groups[1], "name"_a = "order_book_id"),
                              attributions.attr("columns"));
}

py::object sort_key() {
    // The classification field of each item is scored with credit_sector_score, which is fetched
    // by name at each call.
    return py::cpp_function([](py::handle item) { return global("credit_sector_score")(item[py::str("classification")]); });
}

// reverse puts the highest score first. Python's sort is stable, so items with equal scores keep
// their order.
void sort_by_score(py::list items) { items.attr("sort")("key"_a = sort_key(), "reverse"_a = true); }

// Each weights row, indexed by a "sector-credit" label, is added twice: once under the credit
// level with the sector as a child, and once the other way round. A label missing from selection
// or allocation counts 0.0.
py::dict spread_groups(py::handle allocation, py::handle selection, py::handle weights) {
    py::dict credit_sector, sector_credit;
    for (py::handle row : weights.attr("itertuples")()) {
        py::object label = row[py::int_(0)];
        // The split stops at the first "-". For example "金融-AA-" gives sector 金融 and credit AA-. A
        // label without "-" raises the ValueError of a failed two-value unpack.
        py::object parts = label.attr("split")("-", 1);
        if (py::len(parts) != 2) throw py::value_error("not enough values to unpack (expected 2, got 1)");
        py::object sector = parts[py::int_(0)], credit = parts[py::int_(1)];
        py::object selection_return = selection.attr("get")(label, 0.0);
        py::object allocation_return = allocation.attr("get")(label, 0.0);
        py::object portfolio_weight = row.attr("portfolio_weight"), benchmark_weight = row.attr("benchmark_weight"),
                   active_weight = row.attr("active_weight");
        for (const auto& [result, level0, level1] :
             {std::tuple{credit_sector, credit, sector}, std::tuple{sector_credit, sector, credit}}) {
            if (!result.contains(level0)) {
                py::dict group;
                group["classification"] = level0;
                for (const char* key : {"portfolio_weight", "benchmark_weight", "active_weight", "allocation_return",
                                        "selection_return", "active_return"}) {
                    group[key] = 0.0;
                }
                group["children"] = py::list();
                result[level0] = group;
            }
            py::dict group = result[level0];
            // The child's active return is its allocation plus its selection. The parent sums the
            // same three returns.
            py::object active_return = allocation_return + selection_return;
            add_to(group, "portfolio_weight", portfolio_weight);
            add_to(group, "benchmark_weight", benchmark_weight);
            add_to(group, "active_weight", active_weight);
            add_to(group, "allocation_return", allocation_return);
            add_to(group, "selection_return", selection_return);
            add_to(group, "active_return", active_return);
            py::dict child;
            child["classification"] = level1;
            child["portfolio_weight"] = portfolio_weight;
            child["benchmark_weight"] = benchmark_weight;
            child["active_weight"] = active_weight;
            child["allocation_return"] = allocation_return;
            child["selection_return"] = selection_return;
            child["active_return"] = active_return;
            group["children"].cast<py::list>().append(child);
        }
    }
    py::dict total;
    total["classification"] = "汇总";
    // The weights are summed over the sector_credit groups. Both trees hold the same rows, so the
    // totals would match from either one.
    for (const char* key : {"portfolio_weight", "benchmark_weight", "active_weight"}) {
        py::object sum = py::float_(0.0);
        for (auto group : sector_credit) sum = sum + py::object(group.second[py::str(key)]);
        total[key] = sum;
    }
    // The total leaves allocation and selection as None and carries only the active return, taken
    // from the whole effect series.
    total["allocation_return"] = py::none();
    total["selection_return"] = py::none();
    total["active_return"] = selection.attr("sum")() + allocation.attr("sum")();
    sector_credit["汇总"] = total;
    // Both trees hold the same total dict object, and it has no children.
    credit_sector["汇总"] = total;

    py::list by_sector(sector_credit.attr("values")()), by_credit(credit_sector.attr("values")());
    for (py::list groups : {by_sector, by_credit}) {
        for (py::handle group : groups) {
            // The total has no children and is skipped.
            if (!group.contains("children")) continue;
            py::list children = group[py::str("children")];
            if (py::len(children)) sort_by_score(children);
        }
    }
    // The top levels are sorted as well, so the total's place comes from its own score.
    sort_by_score(by_credit);
    sort_by_score(by_sector);
    py::dict result;
    result["sector_credit"] = by_sector;
    result["credit_sector"] = by_credit;
    return result;
}

// "krd_3m" -> "3M": the column name without its first four characters, in upper case.
py::object tenor_label(py::handle column) { return py::str(column)[py::slice(4, {}, {})].attr("upper")(); }

py::dict key_rate_results(py::handle krd_duration, py::handle portfolio_attributions) {
    py::dict durations, returns;
    // Without durations, every key-rate label reads 0.0 for both duration and return.
    if (krd_duration.is_none()) {
        for (const char* c : core::kKeyRateLabels) {
            durations[tenor_label(py::str(c))] = 0.0;
            returns[tenor_label(py::str(c))] = 0.0;
        }
    } else {
        // Durations are column means of krd_duration, keyed by its own columns. Returns are keyed
        // by kKeyRateLabels, so the two dicts can differ in keys.
        for (auto item : krd_duration.attr("mean")().attr("items")()) {
            py::tuple pair = item.cast<py::tuple>();
            durations[tenor_label(pair[0])] = pair[1];
        }
        for (const char* c : core::kKeyRateLabels)
            returns[tenor_label(py::str(c))] = value_or_zero(portfolio_attributions, c);
    }
    py::dict result;
    result["krd_duration"] = durations;
    result["krd_return"] = returns;
    return result;
}

// An empty list comes back without weights. Otherwise the list holds the bonds that have
// attributions, in ascending order of their mean weight across dates.
py::list bond_results(py::handle daily_weights, py::handle bond_attributions) {
    py::list results;
    if (daily_weights.is_none()) return results;
    py::object mean_weight = daily_weights.attr("groupby")("level"_a = 0).attr("mean")().attr("sort_values")("kind"_a = "stable");
    py::list bond_list;
    if (!bond_attributions.is_none()) {
        py::object known = bond_attributions.attr("index");
        for (py::handle bond : mean_weight.attr("index")) {
            if (bridge::truth(known.attr("__contains__")(bond))) bond_list.append(bond);
        }
    }
    // The lookup runs even when bond_list is empty. When the answer is None, each bond's symbol
    // falls back to 未知.
    py::object answer = bond_client().attr("get_basic_info")(bond_list, "fields"_a = "abbrev_symbol");
    py::object symbols = answer.is_none() ? py::object(py::dict()) : answer[py::str("abbrev_symbol")];
    for (py::handle bond : bond_list) {
        py::dict item = bond_attributions.attr("loc")[bond].attr("to_dict")();
        item["order_book_id"] = bond;
        item["symbol"] = symbols.attr("get")(bond, "未知");
        item["weight"] = mean_weight.attr("get")(bond, 0.0);
        results.append(item);
    }
    return results;
}

py::dict assemble(py::handle daily_weights, py::handle portfolio_return_attributions, py::handle krd_duration,
                  py::handle benchmark_return_attributions, py::handle portfolio_linking, py::handle benchmark_linking,
                  py::handle allocation_returns, py::handle selection_returns, py::handle weights) {
    py::object portfolio_bond_attributions = py::none();
    py::object portfolio_attributions = py::dict();
    if (!portfolio_return_attributions.is_none()) {
        portfolio_bond_attributions = linked_by_bond(portfolio_return_attributions, portfolio_linking);
        portfolio_attributions = portfolio_bond_attributions.attr("sum")();
    }
    py::object benchmark_attributions = py::dict();
    if (!benchmark_return_attributions.is_none()) {
        // Every linking date takes the benchmark's terms, 0.0 on a date without stored terms.
        py::object daily = benchmark_return_attributions.attr("groupby")("level"_a = "date").attr("sum")();
        daily = daily.attr("reindex")(benchmark_linking.attr("index"), "fill_value"_a = 0.0);
        benchmark_attributions = daily.attr("T").attr("dot")(benchmark_linking);
    }

    py::list factors;
    for (const char* name : {"holding_return", "interest_rate_return", "coupon_return", "carry_return", "spread_return",
                             "residual_return"}) {
        factors.append(factor_item(name, portfolio_attributions, benchmark_attributions));
    }
    py::list rate_children;
    for (const char* name : {"duration_return", "convexity_return", "higher_order_return"}) {
        rate_children.append(factor_item(name, portfolio_attributions, benchmark_attributions));
    }
    // Index 1 is interest_rate_return and index 4 below is spread_return, by their places in the
    // names list above. Reordering the names breaks both.
    py::dict interest_rate = factors[1];
    interest_rate["children"] = rate_children;
    // active is set before the spread children exist. They keep the active from their effect sums,
    // with None for portfolio and benchmark.
    for (py::handle item : factors) {
        set_active(py::reinterpret_borrow<py::dict>(item));
        if (item.contains("children")) {
            for (py::handle child : item[py::str("children")]) set_active(py::reinterpret_borrow<py::dict>(child));
        }
    }
    py::list spread_children;
    for (const auto& [name, effects] : {std::pair{"selection_spread_return", selection_returns},
                                        std::pair{"allocation_spread_return", allocation_returns}}) {
        py::dict child;
        child["factor"] = name;
        child["portfolio"] = py::none();
        child["benchmark"] = py::none();
        child["active"] = effects.attr("sum")();
        spread_children.append(child);
    }
    py::dict spread = factors[4];
    spread["children"] = spread_children;

    py::dict result;
    result["bond_factor_attribution"] = factors;
    // effects[0] is the allocation series, effects[1] the selection series and effects[2] the
    // weights frame, as unpacked from calc_tirvesh_attribution.
    result["spread_return_attribution"] = spread_groups(allocation_returns, selection_returns, weights);
    result["krd_attribution"] = key_rate_results(krd_duration, portfolio_attributions);
    result["bond_factor_individual_attribution"] = bond_results(daily_weights, portfolio_bond_attributions);
    return result;
}

}  // namespace

// The four report_progress calls below match the progress_count of 4 set by the entry point.
py::object multiperiod_worker(py::object daily_weights, py::object daily_returns, py::object benchmark,
                            py::object leverage_ratio) {
    // benchmark is optional; when given it must be a string.
    if (!benchmark.is_none()) bridge::require_str(benchmark, "benchmark");
    bridge::require_series(daily_returns, "daily_returns");
    // Its first and last dates are the window.
    bridge::require_ascending(daily_returns.attr("index"), "daily_returns");
    if (!daily_weights.is_none()) {
        bridge::require_series(daily_weights, "daily_weights");
        require_bond_date_index(daily_weights, "daily_weights");
    }
    py::object dates = daily_returns.attr("index");
    py::object start_date = dates[py::int_(0)], end_date = dates[py::int_(-1)];
    py::object context = global("analysis_context");
    context.attr("report_progress")("组合分析");

    py::object portfolio_return_attributions = py::none(), krd_duration = py::none();
    py::object portfolio_sector_weights, portfolio_sector_spread_returns;
    if (!daily_weights.is_none()) {
        // The sort is in place, so the caller's Series is reordered too. The leverage step below
        // returns a new Series.
        daily_weights.attr("sort_index")("inplace"_a = true);
        if (!leverage_ratio.is_none()) daily_weights = leveraged(daily_weights, leverage_ratio);
        // The call goes through the module attribute, which is the timed wrapper. It returns four
        // parts: return terms, sector weights, sector spread returns and key-rate durations.
        py::tuple portfolio = global("daily_holding_factor_attribution")(daily_weights, start_date, end_date);
        portfolio_return_attributions = portfolio[0];
        portfolio_sector_weights = portfolio[1];
        portfolio_sector_spread_returns = portfolio[2];
        krd_duration = portfolio[3];
    } else {
        // Without holdings, the portfolio side is the zero bucket table on every return date.
        portfolio_sector_weights = zero_buckets(dates);
        portfolio_sector_spread_returns = portfolio_sector_weights.attr("copy")();
    }

    context.attr("report_progress")("基准分析");
    py::object benchmark_daily_returns, benchmark_return_attributions = py::none();
    py::object benchmark_sector_weights, benchmark_sector_spread_returns;
    if (!benchmark.is_none()) {
        benchmark_daily_returns = global("get_benchmark_daily_return")("index", benchmark, dates);
        // The index side returns three parts: return terms, sector weights and sector spread
        // returns. It has no key-rate durations.
        py::tuple index_side = global("get_bond_index_attributions")(benchmark, start_date, end_date);
        benchmark_return_attributions = index_side[0];
        benchmark_sector_weights = index_side[1];
        benchmark_sector_spread_returns = index_side[2];
    } else {
        benchmark_daily_returns = bridge::pandas().attr("Series")(0.0, "index"_a = dates);
        benchmark_sector_weights = zero_buckets(dates);
        benchmark_sector_spread_returns = benchmark_sector_weights.attr("copy")();
    }

    context.attr("report_progress")("利差分解");
    py::object zero_returns = bridge::pandas().attr("Series")(0.0, "index"_a = dates);
    // Both linking coefficients are taken against a zero return on every date.
    py::object portfolio_linking = global("linking_coef")(daily_returns, zero_returns);
    py::object benchmark_linking = global("linking_coef")(benchmark_daily_returns, zero_returns);
    py::tuple effects = global("calc_tirvesh_attribution")(portfolio_sector_weights, portfolio_sector_spread_returns,
                                                           benchmark_sector_weights, benchmark_sector_spread_returns,
                                                           portfolio_linking, benchmark_linking);

    context.attr("report_progress")("多期结果合并");
    return assemble(daily_weights, portfolio_return_attributions, krd_duration, benchmark_return_attributions,
                    portfolio_linking, benchmark_linking, effects[0], effects[1], effects[2]);
}

py::object multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns, py::object benchmark,
                                             py::object leverage_ratio) {
    py::object context = global("analysis_context");
    py::object worker = global("_multiperiod_bond_factor_attribution");
    // A truthy context is taken as a run already inside a scope, so the worker runs directly.
    if (bridge::truth(context)) return worker(daily_weights, daily_returns, benchmark, leverage_ratio);
    py::object scope = context.attr("do")("progress_count"_a = 4, "name"_a = "bond_factor_analysis");
    py::object manager_type = py::type::of(scope);
    // __enter__ and __exit__ are called on the type, as a with statement does.
    manager_type.attr("__enter__")(scope);
    py::object result;
    try {
        result = worker(daily_weights, daily_returns, benchmark, leverage_ratio);
    } catch (py::error_already_set& e) {
        // An error raised in C++ has no traceback yet: the scope gets None, as `with` would give it.
        py::object trace = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        if (!bridge::truth(manager_type.attr("__exit__")(scope, e.type(), e.value(), trace))) throw;
        // The scope swallowed the failure: the analysis is run again, outside any scope.
        return worker(daily_weights, daily_returns, benchmark, leverage_ratio);
    }
    // On success the scope exits with three Nones, and its return value is ignored.
    manager_type.attr("__exit__")(scope, py::none(), py::none(), py::none());
    return result;
}

}  // namespace kestrum::attribution
