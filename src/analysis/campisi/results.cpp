// Daily Campisi results with total and residual, and their linking over the period.

#include "analysis/campisi/campisi.hpp"
#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"
#include "core/panel.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;

// What income, curve and spread leave of the day's holding return; the other four terms are parts
// of those three.
py::object residual(py::handle holding_return, py::handle terms) {
    // Columns are matched by date label; for example, a holding return of 0.50 with income 0.20,
    // curve 0.10 and spread 0.15 leaves 0.05.
    return holding_return - terms["income_return"] - terms["yield_curve_return"] - terms["spread_return"];
}

// Linking coefficients for a side given none: its holding return is linked against a series of
// zeros on the same dates.
py::object linked_against_zero(py::object holding_return, const char* parameter) {
    require_series(holding_return, parameter);
    py::object zeros = bridge::pandas().attr("Series")(0.0, "index"_a = holding_return.attr("index"));
    return self().attr("linking_coef")(holding_return, zeros);
}

// A side's coefficients weigh its daily terms date by date: they must carry exactly the term
// table's dates, the return dates (holding returns given on the position dates do not).
py::object linked(py::handle daily_terms, const char* side, py::handle coefficients, const char* source) {
    py::object dates = daily_terms.attr("index"), coefficient_dates = coefficients.attr("index");
    // The union is no longer than both indexes only when they hold the same dates; for example,
    // table dates d1, d2, d3 against coefficients on d1, d2 give a union of 3, which exceeds 2.
    const std::size_t common = py::len(dates.attr("union")(coefficient_dates));
    if (common > py::len(dates) || common > py::len(coefficient_dates)) {
        py::object lacking = dates.attr("difference")(coefficient_dates);
        py::object extra = coefficient_dates.attr("difference")(dates);
        // The message names the first date the coefficients lack or, when they lack none, the
        // first date they hold beyond the table.
        const std::string detail = py::len(lacking)
                                       ? "it lacks " + bridge::text_of(lacking[py::int_(0)])
                                       : "it holds " + bridge::text_of(extra[py::int_(0)]) + ", which the table lacks";
        throw py::value_error(std::string(source) + " must be dated like attribution_terms_dict[\"" + side +
                              "\"], one value per return date: " + detail);
    }
    // Transposing puts terms on rows and dates on columns, so the product sums coefficient times
    // daily term over the dates and gives one value per term.
    return daily_terms.attr("T").attr("dot")(coefficients);
}

// Each bucket's contribution to the side's modified duration, averaged over the days.
py::object duration_contribution(py::handle tirvesh_dict, const char* kind) {
    const std::string k(kind);
    // Weight times modified duration cell by cell, then the mean down each column gives one value
    // per bucket; kind selects the panels, for example sector_weight and sector_modified_duration.
    return (tirvesh_dict[py::str(k + "_weight")] * tirvesh_dict[py::str(k + "_modified_duration")]).attr("mean")();
}

// Bucket rows of one kind: durations of both sides and the linked allocation and selection.
py::object spread_table(py::handle p_dict, py::handle b_dict, const char* kind, py::handle allocation,
                        py::handle selection) {
    py::object p = duration_contribution(p_dict, kind);
    py::object b = duration_contribution(b_dict, kind);
    // A bucket held by only one side still gets an active value; for example, 1.2 held against
    // none gives 1.2.
    py::object active = p.attr("sub")(b, "fill_value"_a = 0.0);
    // Concatenating side by side takes the union of buckets; buckets missing from a side read 0.
    py::object table =
        bridge::pandas().attr("concat")(py::make_tuple(p, b, active), "axis"_a = 1).attr("fillna")(0.0);
    table.attr("columns") = py::make_tuple("portfolio_modified_duration", "benchmark_modified_duration",
                                           "active_modified_duration");
    bridge::set_item(table, py::str("allocation_return"), allocation);
    bridge::set_item(table, py::str("selection_return"), selection);
    bridge::set_item(table, py::str("spread_return"), table["allocation_return"] + table["selection_return"]);
    return table;
}

// Each side's weights and spread returns of the given kind, read from its tirvesh dict, go in with
// both sides' linking coefficients.
py::tuple allocation_and_selection(py::handle p_dict, py::handle b_dict, const char* kind, py::handle p_linking,
                                   py::handle b_linking) {
    const std::string k(kind);
    const auto panel = [&](py::handle d, const char* what) { return d[py::str(k + what)]; };
    // The tirvesh calculation must return exactly three values; the mean weights are dropped.
    const auto [allocation, selection, mean_weights] = unpack<3>(self().attr("calc_tirvesh_attribution")(
        panel(p_dict, "_weight"), panel(p_dict, "_spread_return"), panel(b_dict, "_weight"),
        panel(b_dict, "_spread_return"), p_linking, b_linking));
    return py::make_tuple(allocation, selection);
}

}  // namespace

// Adds total and residual columns to the given term frames themselves and returns those frames
// under portfolio and benchmark; each frame needs income_return, yield_curve_return and
// spread_return columns.
py::dict daily_campisi_attribution(py::object portfolio_holding_return, py::object portfolio_attribution_terms,
                                   py::object benchmark_holding_return, py::object benchmark_attribution_terms) {
    require_series(portfolio_holding_return, "portfolio_holding_return");
    require_frame(portfolio_attribution_terms, "portfolio_attribution_terms");
    require_series(benchmark_holding_return, "benchmark_holding_return");
    require_frame(benchmark_attribution_terms, "benchmark_attribution_terms");
    bridge::set_item(portfolio_attribution_terms, py::str("total"), portfolio_holding_return);
    bridge::set_item(benchmark_attribution_terms, py::str("total"), benchmark_holding_return);
    bridge::set_item(portfolio_attribution_terms, py::str("residual"),
                     residual(portfolio_holding_return, portfolio_attribution_terms));
    bridge::set_item(benchmark_attribution_terms, py::str("residual"),
                     residual(benchmark_holding_return, benchmark_attribution_terms));
    py::dict result;
    result["portfolio"] = portfolio_attribution_terms;
    result["benchmark"] = benchmark_attribution_terms;
    return result;
}

py::tuple multiperiod_campisi_attribution(py::object portfolio_holding_return, py::object benchmark_holding_return,
                                          py::object attribution_terms_dict, py::object portfolio_tirvesh_dict,
                                          py::object benchmark_tirvesh_dict, py::object portfolio_linking,
                                          py::object benchmark_linking) {
    // The source names are chosen before missing coefficients are filled in below, so an error
    // names the argument the coefficients came from.
    const char* portfolio_source = portfolio_linking.is_none() ? "portfolio_holding_return" : "portfolio_linking";
    const char* benchmark_source = benchmark_linking.is_none() ? "benchmark_holding_return" : "benchmark_linking";
    if (portfolio_linking.is_none())
        portfolio_linking = linked_against_zero(portfolio_holding_return, "portfolio_holding_return");
    if (benchmark_linking.is_none())
        benchmark_linking = linked_against_zero(benchmark_holding_return, "benchmark_holding_return");

    // A side's term over the period: the sum over its days of coefficient times daily term.
    py::object linked_portfolio =
        linked(attribution_terms_dict["portfolio"], "portfolio", portfolio_linking, portfolio_source);
    py::object linked_benchmark =
        linked(attribution_terms_dict["benchmark"], "benchmark", benchmark_linking, benchmark_source);
    // Active is taken before the allocation and selection entries are added to each side, so it
    // only gets them from the rating buckets below.
    py::object linked_active = linked_portfolio - linked_benchmark;
    for (py::object side : {linked_portfolio, linked_benchmark}) {
        bridge::set_item(side, py::str("allocation_return"), py::float_(core::kMissing));
        bridge::set_item(side, py::str("selection_return"), py::float_(core::kMissing));
    }

    const auto& p_dict = portfolio_tirvesh_dict;
    const auto& b_dict = benchmark_tirvesh_dict;
    const py::tuple by_sector = allocation_and_selection(p_dict, b_dict, "sector", portfolio_linking, benchmark_linking);
    const py::tuple by_rating =
        allocation_and_selection(p_dict, b_dict, "implied_rate", portfolio_linking, benchmark_linking);
    // The active totals of allocation and selection are the sums over the rating buckets; the
    // sector buckets only feed the sector table.
    bridge::set_item(linked_active, py::str("allocation_return"), by_rating[0].attr("sum")());
    bridge::set_item(linked_active, py::str("selection_return"), by_rating[1].attr("sum")());

    py::object implied_rate = spread_table(p_dict, b_dict, "implied_rate", by_rating[0], by_rating[1]);
    py::object sector = spread_table(p_dict, b_dict, "sector", by_sector[0], by_sector[1]);
    // Each table gets a total row of its column sums, computed before the row is added so that it
    // is not counted in itself.
    for (py::object table : {sector, implied_rate})
        bridge::set_item(table.attr("loc"), py::str("total"), table.attr("sum")());

    py::dict spread_attribution;
    spread_attribution["implied_rate"] = implied_rate;
    spread_attribution["sector"] = sector;
    // Rows are the linked terms; columns are the two sides and their difference.
    py::object overall = bridge::pandas().attr("concat")(
        py::make_tuple(linked_portfolio, linked_benchmark, linked_active), "axis"_a = 1);
    overall.attr("columns") = py::make_tuple("portfolio", "benchmark", "active");
    return py::make_tuple(overall, spread_attribution);
}

}  // namespace kestrum::campisi
