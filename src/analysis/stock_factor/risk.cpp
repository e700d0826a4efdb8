// kestrum.analysis.stock_factor.risk: the risk-free rate of a period, from the treasury yield curve.
#include <string>

#include "analysis/common/module.hpp"
#include "bridge/dates.hpp"
#include "bridge/services.hpp"
#include "core/yield_tenors.hpp"

namespace {

// Reads one curve, the one dated start_date, and picks its column by the period's length in whole
// days.
py::object get_risk_free_rate(py::object start_date, py::object end_date) {
    // A time of day is kept: a partial day of the period is dropped toward minus infinity.
    py::object start = bridge::date_time_argument(start_date, "start_date");
    py::object end = bridge::date_time_argument(end_date, "end_date");
    // Passing start as both bounds asks for that single day's curve.
    py::object curve = bridge::movarex().attr("get_yield_curve")(start, start);
    const auto ns = [](py::handle stamp) { return stamp.attr("value").cast<std::int64_t>(); };
    const std::int64_t days = core::whole_days_between(ns(start), ns(end));
    // The label core::reached_tenor gives for the day count names the curve column to read.
    const std::string_view label = core::reached_tenor(days).label;
    // iloc[0] takes the first row of that column.
    py::object rate = curve[py::str(label.data(), label.size())].attr("iloc")[py::int_(0)];
    // A missing yield gives the integer 0 rather than a NaN float.
    if (py::bool_(bridge::imported_attr<"pandas", "isna">()(rate))) return py::int_(0);
    return rate;
}

constexpr const char* kModuleDoc = "计算各时段的风险指标";

constexpr const char* kRiskFreeDoc = R"(get_risk_free_rate(start_date, end_date)

根据 start_date 和 end_date 选取最接近的国债收益率

取 start_date 当日国债收益率曲线上, 区间长度 (自然日) 所达到的最长期限的收益率;
收益率缺失时为 0。

:param start_date: 开始日期
:param end_date: 结束日期
:return: 年化无风险收益率
)";

}  // namespace

PYBIND11_MODULE(risk, m) {
    const kestrum::analysis::ModuleSetup setup;
    m.doc() = kModuleDoc;
    m.attr("pd") = bridge::pandas();
    m.attr("np") = bridge::numpy();
    m.attr("movarex") = bridge::movarex();
    py::list tenors;
    // Exposes the tenor table to Python as a list of (days, label) tuples in
    // core::kYieldCurveTenors' order.
    for (const core::Tenor& tenor : core::kYieldCurveTenors)
        tenors.append(py::make_tuple(tenor.days, py::str(tenor.label.data(), tenor.label.size())));
    m.attr("YIELD_CURVE_TENORS") = tenors;
    m.def("get_risk_free_rate", &get_risk_free_rate, py::arg("start_date"), py::arg("end_date"), kRiskFreeDoc);
}
