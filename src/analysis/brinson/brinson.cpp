// kestrum.analysis.brinson.brinson: industry allocation and selection attribution of return and risk.
#include "analysis/common/module.hpp"
#include "analysis/common/sector_panels.hpp"
#include "bridge/arguments.hpp"
#include "bridge/pandas.hpp"
#include "core/brinson.hpp"
#include "core/panel_ops.hpp"
#include "core/stats.hpp"

namespace {

// The functions the module imports at load are read from its namespace, as Python reads its globals.
using bridge::global;

// Default linking coefficients for one side. The module's linking_coef is called with that side's
// daily holding returns, as a Series on `dates`, and an all-zero Series on the same dates. The
// returns are taken by value and moved into the Series.
py::object linked_against_zero(std::vector<double> holding_returns, py::handle dates) {
    py::object zeros = bridge::pandas().attr("Series")(0.0, "index"_a = dates);
    return global("linking_coef")(bridge::make_series(std::move(holding_returns), dates), zeros);
}

// Gives per-sector Brinson effects over the whole window. Daily holding returns of both sides, and
// their difference, come from the aligned panels as given. The returns of unheld sectors are then
// substituted, and bhb_attribution yields daily allocation and selection effects per sector. These
// are summed over dates and also split into risk contributions against the active return.
py::dict brinson_attribution(py::object p_industry_weight, py::object p_industry_returns,
                             py::object b_industry_weight, py::object b_industry_returns,
                             py::object portfolio_linking, py::object benchmark_linking) {
    bridge::require_frames({{p_industry_weight, "p_industry_weight"}, {p_industry_returns, "p_industry_returns"},
                            {b_industry_weight, "b_industry_weight"}, {b_industry_returns, "b_industry_returns"}});
    if (!portfolio_linking.is_none()) bridge::require_series(portfolio_linking, "portfolio_linking");
    if (!benchmark_linking.is_none()) bridge::require_series(benchmark_linking, "benchmark_linking");
    // Only the weight tables give the axes: labels seen only in a returns table are dropped.
    kestrum::analysis::AlignedSectorPanels aligned = kestrum::analysis::align_sector_panels(
        p_industry_weight, p_industry_returns, b_industry_weight, b_industry_returns);
    // All four panels share these axes, with dates as rows and sectors as columns, so one `dates`
    // and one `sectors` label every frame and Series built below.
    const py::object dates = aligned.dates, sectors = aligned.sectors;
    core::Panel wp = std::move(aligned.p_weights), wb = std::move(aligned.b_weights);
    core::Panel rp = std::move(aligned.p_returns), rb = std::move(aligned.b_returns);

    std::vector<double> p_mean = core::column_means(wp.view());
    std::vector<double> b_mean = core::column_means(wb.view());
    // Holding returns, one per date, are taken before substitute_unheld_returns rewrites rp and
    // rb, so they follow the returns as the caller gave them.
    std::vector<double> hb = core::weighted_row_sums(wb.view(), rb.view());
    std::vector<double> hp = core::weighted_row_sums(wp.view(), rp.view());
    std::vector<double> active(hp.size());
    // For example, a holding return of 1.4% against 1.1% gives an active return of 0.3%. This must
    // run before the next two lines move hp and hb away.
    for (std::size_t t = 0; t < active.size(); ++t) active[t] = hp[t] - hb[t];

    if (portfolio_linking.is_none()) portfolio_linking = linked_against_zero(std::move(hp), dates);
    if (benchmark_linking.is_none()) benchmark_linking = linked_against_zero(std::move(hb), dates);

    // Alters rp and rb in place from both weight panels. It comes after every read of the
    // unchanged returns and before the panels are moved into frames.
    core::substitute_unheld_returns(wp.view(), wb.view(), rp, rb);

    py::tuple effects = global("bhb_attribution")(
        bridge::make_frame(std::move(wp), dates, sectors), bridge::make_frame(std::move(rp), dates, sectors),
        bridge::make_frame(std::move(wb), dates, sectors), bridge::make_frame(std::move(rb), dates, sectors),
        portfolio_linking, benchmark_linking);
    // Coefficients the caller passes may reach beyond the dates; those rows hold no effect.
    const bridge::FrameValues daily_allocation(bridge::reindexed_unless_same(effects[0], dates), "daily allocation");
    const bridge::FrameValues daily_selection(bridge::reindexed_unless_same(effects[1], dates), "daily selection");
    // Both effect tables must be dates by sectors after reindexing, so their columns line up with
    // `sectors` and their rows with `active`.
    daily_allocation.require_shape(py::len(dates), py::len(sectors));
    daily_selection.require_shape(py::len(dates), py::len(sectors));

    // One volatility of the daily active return, shared by both risk breakdowns.
    const double risk = core::sample_std(active);
    py::dict result;
    // A sector's total effect is the sum over dates of its daily effects.
    result["allocation"] = bridge::make_series(core::column_sums(daily_allocation.view()), sectors);
    result["selection"] = bridge::make_series(core::column_sums(daily_selection.view()), sectors);
    result["p_industry_weight"] = bridge::make_series(std::move(p_mean), sectors);
    result["b_industry_weight"] = bridge::make_series(std::move(b_mean), sectors);
    result["allocation_risk"] =
        bridge::make_series(core::risk_contributions(daily_allocation.view(), active, risk), sectors);
    result["selection_risk"] =
        bridge::make_series(core::risk_contributions(daily_selection.view(), active, risk), sectors);
    return result;
}

constexpr const char* kModuleDoc = "归因，包含收益及风险";

constexpr const char* kBrinsonDoc = R"(Brinson 归因，包含收益及风险

多期的配置收益与选股收益由单期结果乘以连接系数后加总得到。

:param p_industry_weight: 组合中各行业的股票的权重
:param p_industry_returns: 组合中各行业的日收益率
:param b_industry_weight: 基准中各行业股票的权重
:param b_industry_returns: 基准中各行业的日收益率
:param portfolio_linking: 组合连接系数, 为 None 时由组合日持仓收益率计算
:param benchmark_linking: 基准连接系数, 为 None 时由基准日持仓收益率计算
:return: dict, 键为
    allocation: 配置收益
    selection: 选股收益
    p_industry_weight: 组合平均行业权重
    b_industry_weight: 基准平均行业权重
    allocation_risk: 配置风险
    selection_risk: 选股风险
)";

}  // namespace

PYBIND11_MODULE(brinson, m) {
    const analysis::ModuleSetup setup(m);
    m.doc() = kModuleDoc;
    // Bound once at import as module attributes. global() reads them at each call, so rebinding
    // them on the module changes what brinson_attribution calls.
    m.attr("linking_coef") = py::module_::import("kestrum.analysis.linking").attr("linking_coef");
    m.attr("bhb_attribution") = py::module_::import("kestrum.analysis.tirvesh").attr("bhb_attribution");
    m.def("brinson_attribution", &brinson_attribution, py::arg("p_industry_weight"),
          py::arg("p_industry_returns"), py::arg("b_industry_weight"), py::arg("b_industry_returns"),
          py::arg("portfolio_linking") = py::none(), py::arg("benchmark_linking") = py::none(),
          kBrinsonDoc);
}
