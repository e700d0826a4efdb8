// kestrum.analysis.stock_factor.sensitivity: regression of a portfolio's excess returns on factor
// returns and the benchmark's return over expanding windows.
#include "analysis/common/module.hpp"
#include "bridge/arguments.hpp"
#include "bridge/assertions.hpp"
#include "bridge/dates.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/regression_windows.hpp"

using bridge::imported;

namespace {

// Names set at init, such as get_risk_free_rate, sm and relativedelta, are read back through this
// handle at each call, so reassigning them from Python changes what the computation uses.
const py::module_& self() { return imported<"kestrum.analysis.stock_factor.sensitivity">(); }

py::object get_factor_return(py::object start_date, py::object end_date, py::object model) {
    return bridge::movarex().attr("get_factor_return")(bridge::date_argument(start_date, "start_date"),
                                                       bridge::date_argument(end_date, "end_date"),
                                                       "method"_a = "explicit", "model"_a = model);
}

// Coefficients and t-statistics of one window: the factors' (neither the intercept in front nor
// the benchmark at the end).
py::list factor_estimates(py::handle factors, py::handle fit) {
    // The fit's params and tvalues follow the regressor columns: the added intercept first, then
    // the factors, then the benchmark; hence the k + 1 offset and a loop over len(factors) that
    // stops before the benchmark.
    const bridge::SeriesValues params(fit.attr("params")), tvalues(fit.attr("tvalues"));
    py::list data;
    for (std::size_t k = 0; k < py::len(factors); ++k) {
        py::dict entry;
        entry["factor"] = factors[py::int_(k)];
        entry["portfolio"] = py::float_(params.span()[k + 1]);
        entry["t_statistics"] = py::float_(tvalues.span()[k + 1]);
        data.append(std::move(entry));
    }
    return data;
}

py::list sensitivity_analysis(py::object p_daily_returns, py::object b_daily_returns, py::object model) {
    bridge::require_series(p_daily_returns, "p_daily_returns");
    bridge::require_series(b_daily_returns, "b_daily_returns");
    // Text that looks like numbers would otherwise be read as numbers by the regression.
    bridge::SeriesValues(p_daily_returns, "p_daily_returns");
    bridge::SeriesValues(b_daily_returns, "b_daily_returns");
    // Both series must carry the same labels, so the first and last portfolio labels also bound
    // the benchmark.
    bridge::assert_same_labels(p_daily_returns.attr("index"), "p_daily_returns", b_daily_returns.attr("index"),
                               "b_daily_returns");
    const py::module_& m = self();
    py::object start_date = p_daily_returns.attr("index")[py::int_(0)];
    py::object end_date = p_daily_returns.attr("index")[py::int_(-1)];

    // The benchmark return joins the client's table as its last regressor.
    py::object factor_returns = get_factor_return(start_date, end_date, model);
    py::object table_dates = factor_returns.attr("index");
    // Benchmark days missing from the factor table's dates become 0.0, as do missing portfolio
    // days below.
    factor_returns["benchmark"] = b_daily_returns.attr("reindex")(table_dates, "fill_value"_a = 0.0);
    py::object portfolio = p_daily_returns.attr("reindex")(table_dates, "fill_value"_a = 0.0);
    py::object portfolio_index = portfolio.attr("index");
    // The risk-free rate spans the factor table's first and last dates, which may differ from the
    // portfolio's own first and last labels.
    py::object risk_free = m.attr("get_risk_free_rate")(portfolio_index[py::int_(0)], portfolio_index[py::int_(-1)]);
    portfolio = portfolio.attr("__sub__")(risk_free);

    py::object columns = factor_returns.attr("columns");
    // Every column but the last, which is the benchmark appended above.
    py::object factors = columns[py::slice(0, static_cast<py::ssize_t>(py::len(columns)) - 1, 1)];
    const auto days = (end_date - start_date).attr("days").cast<std::int64_t>();
    const core::RegressionWindows windows = core::regression_windows(days);
    // A 12-month step is written as one year.
    py::object step = windows.months == 12 ? m.attr("relativedelta")("years"_a = 1)
                                           : m.attr("relativedelta")("months"_a = windows.months);
    py::object sm = m.attr("sm");

    py::list records;
    // Window k ends k steps after start_date, or k steps before end_date when from_end, clipped to
    // end_date; with yearly steps 1, 2, 3 from the start and 2.5 years of history, the windows end
    // at start + 1y, start + 2y and end_date, where the loop stops.
    for (const int k : windows.steps) {
        py::object offset = step * py::int_(k);
        py::object end = windows.from_end ? end_date - offset : start_date + offset;
        if (end > end_date) end = end_date;
        // Every window starts at start_date; a label slice with loc includes both ends.
        py::object window = py::slice(start_date, end, py::none());
        // has_constant="add" forces an intercept column even when a regressor is already constant,
        // keeping params[0] the intercept that factor_estimates skips.
        py::object regressors = sm.attr("add_constant")(factor_returns.attr("loc")[window], "has_constant"_a = "add");
        py::object fit = sm.attr("OLS")(portfolio.attr("loc")[window], regressors).attr("fit")();
        py::dict record;
        record["date"] = end.attr("strftime")("%Y-%m-%d");
        record["data"] = factor_estimates(factors, fit);
        records.append(std::move(record));
        // Stops after the first window that reaches end_date, so later steps add no second
        // full-history record.
        if (end >= end_date) break;
    }
    return records;
}

constexpr const char* kSensitivityDoc =
    R"(sensitivity_analysis(p_daily_returns, b_daily_returns, model: StockFactorModel)

敏感度分析

组合日收益率减去无风险收益率后, 对各因子日收益率及基准日收益率做最小二乘回归;
回归区间均从首个日期开始, 依历史长短取一至三个逐步延长的区间。

:param p_daily_returns: 组合日收益率, Series
:param b_daily_returns: 基准日收益率, Series
:param model: 因子模型版本
:return: [{"date": 区间结束日期, "data": [{"factor": 因子, "portfolio": 回归系数, "t_statistics": t 值}, ...]}, ...]
)";

constexpr const char* kFactorReturnDoc = R"(get_factor_return(start_date, end_date, model: StockFactorModel)

因子日收益率 (显式因子收益率)
)";

}  // namespace

PYBIND11_MODULE(sensitivity, m) {
    const kestrum::analysis::ModuleSetup setup;
    m.attr("relativedelta") = py::module_::import("dateutil.relativedelta").attr("relativedelta");
    m.attr("sm") = py::module_::import("statsmodels.api");
    m.attr("movarex") = bridge::movarex();
    m.attr("get_risk_free_rate") = py::module_::import("kestrum.analysis.stock_factor.risk").attr("get_risk_free_rate");
    m.attr("StockFactorModel") = py::module_::import("kestrum.const").attr("StockFactorModel");
    m.def("sensitivity_analysis", &sensitivity_analysis, py::arg("p_daily_returns"), py::arg("b_daily_returns"),
          py::arg("model"), kSensitivityDoc);
    m.def("get_factor_return", &get_factor_return, py::arg("start_date"), py::arg("end_date"), py::arg("model"),
          kFactorReturnDoc);
}
