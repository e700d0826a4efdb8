// kestrum.analysis.stock_factor.molvane: factor-based attribution of return and risk over a period.
#include <string>
#include <utility>
#include <vector>

#include "analysis/common/module.hpp"
#include "bridge/arguments.hpp"
#include "bridge/assertions.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/factor_attribution.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

using bridge::imported;

namespace {

// The two return-only terms, appended after the factor labels by with_term_labels and given empty
// exposures by with_empty_term_labels.
constexpr const char* kSpecific = "specific_return";
constexpr const char* kOther = "other";

// The module as imported, so linking_coef is looked up on its module attribute at each call and a
// reassignment of that attribute is what runs.
const py::module_& self() { return imported<"kestrum.analysis.stock_factor.molvane">(); }

// The ascending union of both sides' dates, each once.
py::object analysis_dates(py::handle p_zantor, py::handle b_zantor) {
    // Index.union can come back with repeated or unsorted labels, for example when an input index
    // repeats a date, so each property is checked and fixed only when it fails.
    py::object dates = p_zantor.attr("index").attr("union")(b_zantor.attr("index"));
    if (!dates.attr("is_unique").cast<bool>()) dates = dates.attr("unique")();
    if (!dates.attr("is_monotonic_increasing").cast<bool>()) dates = dates.attr("sort_values")();
    return dates;
}

// A return series laid on the dates: 0 for a date it lacks, its own missing values kept.
std::vector<double> on_dates(py::handle series, py::handle dates) {
    const bridge::SeriesValues values(series);
    // A one-column view over the Series values, so the panel row gather also serves a single
    // series.
    const core::PanelView column{values.span().data(), values.size(), 1};
    return core::gather_rows(column, bridge::positions_in(series.attr("index"), dates), 0.0).values;
}

// An exposure table on the dates, carried forward down each column, 0 before a column's first
// value.
core::Panel filled_exposures(py::handle zantor, py::handle dates) {
    const bridge::FrameValues values(zantor);
    const std::vector<std::int64_t> rows = bridge::positions_in(zantor.attr("index"), dates);
    // Dates the table lacks become kMissing rather than 0, so forward_fill sees them as gaps and
    // carries the previous row into them; a column holding 0.5 on its first date and absent on the
    // next two reads 0.5 on all three.
    core::Panel panel = core::gather_rows(values.view(), rows, core::kMissing);
    // The 0.0 fills what comes before a column's first value, so a factor first seen on the second
    // date reads 0 on the first.
    core::forward_fill(panel, 0.0);
    return panel;
}

// The daily factor returns on the dates, 0 where the answer has none.
struct FactorReturns {
    py::object factors;
    core::Panel values;
};

FactorReturns factor_returns(py::handle dates, py::handle model, bool is_live, py::handle industry_mapping) {
    py::object answer, rows;
    if (is_live) {
        answer = bridge::movarex().attr("get_live_factor_return")("model"_a = model,
                                                                  "industry_mapping"_a = industry_mapping);
        // A live row stamped with a time of day stands for its calendar date.
        rows = bridge::pandas().attr("DatetimeIndex")(answer.attr("index"));
        // tz_localize(None) drops the zone and keeps local wall time, and normalize moves each
        // stamp to midnight, so a row stamped in the afternoon matches the plain date among the
        // analysis dates.
        if (!rows.attr("tz").is_none()) rows = rows.attr("tz_localize")(py::none());
        rows = rows.attr("normalize")().attr("rename")("date");
    } else {
        // End-of-day returns are requested from the first to the last analysis date, which
        // analysis_dates keeps ascending.
        answer = bridge::movarex().attr("get_factor_return")(dates[py::int_(0)], dates[py::int_(-1)], "model"_a = model,
                                                     "industry_mapping"_a = industry_mapping);
        rows = answer.attr("index");
    }
    py::object factors = answer.attr("columns");
    const bridge::FrameValues values(answer);
    // Analysis dates the answer lacks get 0 here, and fill_missing then replaces missing values
    // inside the answer's own rows, so every factor return is a number.
    core::Panel panel = core::gather_rows(values.view(), bridge::positions_in(rows, dates), 0.0);
    core::fill_missing(panel, 0.0);
    return {factors, std::move(panel)};
}

// Coefficients of a side: the caller's, laid on the dates as Series.dot aligns them, or linked
// here against a zero benchmark.
std::vector<double> linking(py::handle coefficients, std::vector<double> totals, py::handle dates) {
    // Held as an owned object so the None branch can replace it with a computed Series.
    py::object coef = py::reinterpret_borrow<py::object>(coefficients);
    if (coef.is_none()) {
        // With no coefficients given, the side's own daily totals on the analysis dates are linked
        // against a zero return on every date.
        py::object returns = bridge::make_series(std::move(totals), dates);
        py::object zeros = bridge::pandas().attr("Series")(0.0, "index"_a = dates);
        coef = self().attr("linking_coef")(returns, zeros);
    }
    py::object index = coef.attr("index");
    // Only a reordering is allowed: the union is longer than one index exactly when it holds a
    // label the other lacks, which raises the message pandas gives for a misaligned dot product.
    // Coefficients on d2, d1 against dates d1, d2 pass and are reindexed, while coefficients that
    // add d3 raise.
    if (!index.attr("equals")(dates).cast<bool>()) {
        const std::size_t common = py::len(index.attr("union")(dates));
        if (common > py::len(index) || common > py::len(dates)) throw py::value_error("matrices are not aligned");
        coef = coef.attr("reindex")(dates);
    }
    // Copied out into a vector so the result no longer depends on coef.
    const bridge::SeriesValues values(coef);
    return {values.span().begin(), values.span().end()};
}

// Labels of every per-term result Series: each factor that has returns, then specific_return and
// other.
py::object with_term_labels(py::handle factors) {
    return factors.attr("append")(bridge::pandas().attr("Index")(py::make_tuple(kSpecific, kOther)));
}

// Mean exposures with the two return-only labels added, holding no value.
py::object with_empty_term_labels(py::object means) {
    // Setting through loc enlarges the Series in place, so the caller's object itself gains the
    // two labels with missing values, and that same object is returned.
    means.attr("loc")[kSpecific] = core::kMissing;
    means.attr("loc")[kOther] = core::kMissing;
    return means;
}

py::dict molvane_attribution_impl(py::object p_zantor, py::object b_zantor, py::object p_stock_holding_returns,
                                  py::object b_stock_holding_returns, py::object p_holding_returns,
                                  py::object b_holding_returns, py::object portfolio_linking,
                                  py::object benchmark_linking, py::object model, py::object is_live,
                                  py::object industry_mapping) {
    // Checked here as well as in the wrappers, since molvane_attribution_impl is also exported
    // directly.
    bridge::require_str(industry_mapping, "industry_mapping");
    bridge::require_frame(p_zantor, "p_zantor");
    bridge::require_frame(b_zantor, "b_zantor");
    bridge::require_series(p_stock_holding_returns, "p_stock_holding_returns");
    bridge::require_series(b_stock_holding_returns, "b_stock_holding_returns");
    bridge::require_series(p_holding_returns, "p_holding_returns");
    bridge::require_series(b_holding_returns, "b_holding_returns");
    if (!portfolio_linking.is_none()) bridge::require_series(portfolio_linking, "portfolio_linking");
    if (!benchmark_linking.is_none()) bridge::require_series(benchmark_linking, "benchmark_linking");
    bridge::assert_same_labels(p_zantor.attr("index"), "p_zantor", p_stock_holding_returns.attr("index"),
                               "p_stock_holding_returns");
    bridge::assert_same_labels(b_zantor.attr("index"), "b_zantor", b_stock_holding_returns.attr("index"),
                               "b_stock_holding_returns");
    // is_live is taken by its Python truth value, so any object is accepted.
    const bool live = py::bool_(is_live);

    py::object dates = analysis_dates(p_zantor, b_zantor);
    const core::Panel p_filled = filled_exposures(p_zantor, dates);
    const core::Panel b_filled = filled_exposures(b_zantor, dates);
    // The means run over every analysis date, counting the 0 before a column's first value and the
    // values carried forward, and are labelled by that side's own columns.
    py::object p_mean = bridge::make_series(core::column_means(p_filled.view()), p_zantor.attr("columns"));
    py::object b_mean = bridge::make_series(core::column_means(b_filled.view()), b_zantor.attr("columns"));

    const FactorReturns returns = factor_returns(dates, model, live, industry_mapping);
    // Each side's exposures to the factors that have returns; 0 to those it lacks.
    const auto on_factors = [&](const core::Panel& filled, py::handle zantor) {
        // Positions of the answer's factors among the side's columns: a factor the side lacks
        // gives a column of 0, and a side column the answer lacks is left out.
        return core::gather_columns(filled.view(), bridge::positions_in(zantor.attr("columns"), returns.factors), 0.0);
    };
    const core::Panel p_exposure = on_factors(p_filled, p_zantor);
    const core::Panel b_exposure = on_factors(b_filled, b_zantor);
    const std::vector<double> p_stock = on_dates(p_stock_holding_returns, dates);
    const std::vector<double> b_stock = on_dates(b_stock_holding_returns, dates);
    // Not const, because these are moved into linking below once the terms and the risk no longer
    // need them.
    std::vector<double> p_total = on_dates(p_holding_returns, dates);
    std::vector<double> b_total = on_dates(b_holding_returns, dates);

    const core::DailyFactorTerms terms = core::daily_factor_terms(
        p_exposure.view(), b_exposure.view(), returns.values.view(), p_stock, b_stock, p_total, b_total);
    py::object labels = with_term_labels(returns.factors);

    py::dict result;
    // Risk is computed only from end-of-day factor returns; the live result has no risk keys.
    if (!live) {
        core::FactorRisk risk = core::factor_risk(terms, p_stock, b_stock, p_total, b_total);
        result["portfolio_risk"] = bridge::make_series(std::move(risk.portfolio), labels);
        result["benchmark_risk"] = bridge::make_series(std::move(risk.benchmark), labels);
        result["active_risk"] = bridge::make_series(std::move(risk.active), labels);
    }
    // Series subtraction aligns by label, so a factor in only one side's exposure table gets a
    // missing active mean. It runs before with_empty_term_labels adds the two term labels to
    // p_mean and b_mean in place.
    py::object a_mean = p_mean.attr("__sub__")(b_mean);

    // Each side's coefficients, given by the caller or linked from its own totals, weight the
    // daily terms into period terms.
    const std::vector<double> p_linking = linking(portfolio_linking, std::move(p_total), dates);
    const std::vector<double> b_linking = linking(benchmark_linking, std::move(b_total), dates);
    // linked_terms combines the daily terms with both sides' coefficients into the portfolio,
    // benchmark and active vectors that are labelled below.
    core::LinkedTerms linked = core::linked_terms(terms, p_linking, b_linking);
    result["portfolio_return"] = bridge::make_series(std::move(linked.portfolio), labels);
    result["portfolio_exposure"] = with_empty_term_labels(p_mean);
    result["benchmark_return"] = bridge::make_series(std::move(linked.benchmark), labels);
    result["benchmark_exposure"] = with_empty_term_labels(b_mean);
    result["active_exposure"] = with_empty_term_labels(a_mean);
    result["active_return"] = bridge::make_series(std::move(linked.active), labels);
    return result;
}

// Fixes is_live to false; the industry_mapping check is repeated in the shared implementation.
py::dict molvane_attribution(py::object p_zantor, py::object b_zantor, py::object p_stock_holding_returns,
                             py::object b_stock_holding_returns, py::object p_holding_returns,
                             py::object b_holding_returns, py::object portfolio_linking, py::object benchmark_linking,
                             py::object model, py::object industry_mapping) {
    bridge::require_str(industry_mapping, "industry_mapping");
    return molvane_attribution_impl(p_zantor, b_zantor, p_stock_holding_returns, b_stock_holding_returns,
                                    p_holding_returns, b_holding_returns, portfolio_linking, benchmark_linking, model,
                                    py::bool_(false), industry_mapping);
}

// Fixes is_live to true, so the result carries only return and exposure keys.
py::dict molvane_attribution_live(py::object p_zantor, py::object b_zantor, py::object p_stock_holding_returns,
                                  py::object b_stock_holding_returns, py::object p_holding_returns,
                                  py::object b_holding_returns, py::object portfolio_linking,
                                  py::object benchmark_linking, py::object model, py::object industry_mapping) {
    bridge::require_str(industry_mapping, "industry_mapping");
    return molvane_attribution_impl(p_zantor, b_zantor, p_stock_holding_returns, b_stock_holding_returns,
                                    p_holding_returns, b_holding_returns, portfolio_linking, benchmark_linking, model,
                                    py::bool_(true), industry_mapping);
}

constexpr const char* kModuleDoc = "因子归因\n\n包含收益及风险两部分归因";

constexpr const char* kSideParameters = R"(
:param p_zantor: 组合因子暴露度
:param b_zantor: 基准因子暴露度
:param p_stock_holding_returns: 组合股票日收益率
:param b_stock_holding_returns: 基准股票日收益率
:param p_holding_returns: 组合日收益率
:param b_holding_returns: 基准日收益率
:param portfolio_linking: 组合连接系数
:param benchmark_linking: 基准连接系数
:param model: 使用的因子数据模型版本
)";

constexpr const char* kRiskKeys = R"(    portfolio_risk: 组合各因子风险贡献
    benchmark_risk: 基准各因子风险贡献
    active_risk: 主动风险暴露
)";

constexpr const char* kReturnKeys = R"(    portfolio_return: 组合各因子收益，含特异收益率 specific_return
    portfolio_exposure: 组合对各因子的暴露度均值
    benchmark_return: 基准各因子收益，含特异收益率 specific_return
    benchmark_exposure: 基准对各因子的暴露度均值
    active_exposure: 组合对因子的主动暴露度均值
    active_return: 组合对因子的主动收益
)";

// Docstring layout: signature, a blank line, the summary, the shared side parameters, the
// function's own parameters, the return heading, then the risk keys when with_risk is set, then
// the return keys.
std::string documentation(const char* signature, const char* summary, const char* own_parameters,
                          const char* returns, bool with_risk) {
    return std::string(signature) + "\n\n" + summary + "\n" + kSideParameters + own_parameters + returns +
           (with_risk ? kRiskKeys : "") + kReturnKeys;
}

}  // namespace

// pd, movarex, linking_coef and StockFactorModel become module attributes; linking_coef is the one
// the code here looks up again through self().
PYBIND11_MODULE(molvane, m) {
    const kestrum::analysis::ModuleSetup setup;
    m.doc() = kModuleDoc;
    m.attr("pd") = bridge::pandas();
    m.attr("movarex") = bridge::movarex();
    m.attr("linking_coef") = py::module_::import("kestrum.analysis.linking").attr("linking_coef");
    py::object models = py::module_::import("kestrum.const").attr("StockFactorModel");
    m.attr("StockFactorModel") = models;

    static const std::string attribution_doc = documentation(
        "molvane_attribution(p_zantor, b_zantor, p_stock_holding_returns, b_stock_holding_returns, "
        "p_holding_returns, b_holding_returns, portfolio_linking=None, benchmark_linking=None, "
        "model: StockFactorModel = StockFactorModel.V1, industry_mapping: str = 'sw2021')",
        "因子归因：收益及风险，因子收益率取日终数据", ":param industry_mapping: 使用的行业分类\n",
        ":return: dict, 键为\n", true);
    static const std::string live_doc = documentation(
        "molvane_attribution_live(p_zantor, b_zantor, p_stock_holding_returns, b_stock_holding_returns, "
        "p_holding_returns, b_holding_returns, portfolio_linking=None, benchmark_linking=None, "
        "model: StockFactorModel = StockFactorModel.V1, industry_mapping: str = 'sw2021')",
        "因子归因：收益，因子收益率取实时数据，不含风险", ":param industry_mapping: 使用的行业分类\n",
        ":return: dict, 键为\n", false);
    static const std::string impl_doc = documentation(
        "molvane_attribution_impl(p_zantor, b_zantor, p_stock_holding_returns, b_stock_holding_returns, "
        "p_holding_returns, b_holding_returns, portfolio_linking=None, benchmark_linking=None, "
        "model: StockFactorModel = StockFactorModel.V1, is_live: bool = False, industry_mapping: str = 'sw2021')",
        "因子归因\n\n因子日收益 = 因子暴露度 * 因子收益率；特异收益 specific_return = 股票日收益率 - 因子日收益之和；"
        "other = 日收益率 - 股票日收益率。多期收益 = SUM(单日收益 * 连接系数)，未给出连接系数时由日收益率计算。",
        ":param is_live: 是否使用实时因子收益率\n:param industry_mapping: 归因所用行业分类\n",
        ":return: dict, 键为 (is_live 为真时没有 portfolio_risk, benchmark_risk, active_risk)\n", true);
    // The model default is the V1 member, read once when the module is built.
    m.def("molvane_attribution", &molvane_attribution, py::arg("p_zantor"), py::arg("b_zantor"),
          py::arg("p_stock_holding_returns"), py::arg("b_stock_holding_returns"), py::arg("p_holding_returns"),
          py::arg("b_holding_returns"), py::arg("portfolio_linking") = py::none(),
          py::arg("benchmark_linking") = py::none(), py::arg("model") = models.attr("V1"),
          py::arg("industry_mapping") = "sw2021", attribution_doc.c_str());
    m.def("molvane_attribution_live", &molvane_attribution_live, py::arg("p_zantor"), py::arg("b_zantor"),
          py::arg("p_stock_holding_returns"), py::arg("b_stock_holding_returns"), py::arg("p_holding_returns"),
          py::arg("b_holding_returns"), py::arg("portfolio_linking") = py::none(),
          py::arg("benchmark_linking") = py::none(), py::arg("model") = models.attr("V1"),
          py::arg("industry_mapping") = "sw2021", live_doc.c_str());
    m.def("molvane_attribution_impl", &molvane_attribution_impl, py::arg("p_zantor"), py::arg("b_zantor"),
          py::arg("p_stock_holding_returns"), py::arg("b_stock_holding_returns"), py::arg("p_holding_returns"),
          py::arg("b_holding_returns"), py::arg("portfolio_linking") = py::none(),
          py::arg("benchmark_linking") = py::none(), py::arg("model") = models.attr("V1"),
          py::arg("is_live") = false, py::arg("industry_mapping") = "sw2021", impl_doc.c_str());
}
