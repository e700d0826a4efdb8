// kestrum.analysis.campisi.campisi: Campisi attribution of bond portfolios.
#include "analysis/campisi/campisi.hpp"
#include "analysis/common/module.hpp"

namespace campisi = kestrum::campisi;

namespace {

// Each docstring below is attached to one binding in PYBIND11_MODULE. Its :param names match the
// py::arg names of that m.def, so renaming an argument means editing both places.
constexpr const char* kModuleDoc = "Campisi 债券归因: 收入、国债曲线(平移与扭曲)与利差效应, 按隐含评级与行业的配置与选择";

constexpr const char* kPreprocessingDoc = R"(中债估值数据预处理

取债券在窗口内(含窗口前一个银行间交易日)的中债估值, 清理隐含评级, 计算逐日应计利息变化、
到期收益率变化、前一日全价与修正久期, 对评级下调的债券补零, 并取国债收益率曲线数据.

:param bond_list: 债券代码列表
:param start_date: 开始日期
:param end_date: 结束日期
:return: (chinabond_data, yield_curve_df, interest_rate_change_df)
    chinabond_data: index=['order_book_ids', 'date'] 的中债估值与衍生字段
    yield_curve_df: 国债收益率曲线, index=date, columns=期限(年)
    interest_rate_change_df: 各债券剩余期限上国债收益率的逐日变化, index=date, columns=债券
)";

constexpr const char* kDowngradeDoc = R"(评级为 C 的行相应字段置 0; 对有缺失值的债券补全隐含评级(先向后再向前填充),
并把评级较最早评级下调的债券的所有缺失值置 0. 原地修改并返回 chinabond_data.

:param chinabond_data: 中债估值数据, 第一层 index 为 order_book_id
:param data_list: 需检查缺失值的字段
:return: chinabond_data
)";

constexpr const char* kYieldCurveDoc = R"(国债收益率曲线及各债券剩余期限上的国债收益率(线性插值, 两端线性外推)

:param chinabond_data: 中债估值数据, 含 period_of_repayment
:param trading_dates: 交易日列表
:return: (yield_curve_df, interest_rate_df), interest_rate_df: index=date, columns=债券
)";

constexpr const char* kFittingDoc = R"(一日的国债收益率曲线在各债券剩余期限上的收益率

:param period_of_repayment: 债券剩余期限(年), index=债券
:param benchmark_yield_curve: 国债收益率曲线, index=期限(年)
:return: 插值得到的收益率, index 同 period_of_repayment
)";

constexpr const char* kTermsDoc = R"(逐债券逐日的 Campisi 归因项

:param chinabond_data: chinabond_data_preprocessing 返回的中债估值数据
:param yield_curve_df: 国债收益率曲线
:param interest_rate_change_df: 各债券剩余期限上国债收益率的逐日变化
:return: dict, 键依次为 income_return, coupon_return, premium_discount_return, yield_curve_return,
    shift_return, twist_return, spread_return; 值为 index=date, columns=债券 的 DataFrame
)";

constexpr const char* kSectorDoc = R"(债券的行业: 一级行业; 政府债券取二级行业; 政策性银行金融债合并为 "政策性银行债"

:param order_book_ids: 债券代码列表
:return: Series, index=order_book_ids, 无行业时为缺失值
)";

constexpr const char* kPortfolioDoc = R"(组合逐日的 Campisi 归因项及按隐含评级、行业分组的权重、修正久期与利差收益

会在 portfolio_weight 中加入下一个银行间交易日的一行(权重缺失).

:param portfolio_weight: 组合权重, index=date, columns=债券代码
:return: (portfolio_attribution_terms, tirvesh_dict)
    portfolio_attribution_terms: index=date, columns 为七个归因项
    tirvesh_dict: implied_rate_modified_duration, implied_rate_weight, implied_rate_spread_return,
        sector_modified_duration, sector_weight, sector_spread_return
)";

constexpr const char* kDailyDoc = R"(单日 Campisi 归因: 在组合与基准的归因项表中加入 total 与 residual 列(原地修改)

:param portfolio_holding_return: 组合日持仓收益率
:param portfolio_attribution_terms: 组合归因项
:param benchmark_holding_return: 基准日持仓收益率
:param benchmark_attribution_terms: 基准归因项
:return: {'portfolio': portfolio_attribution_terms, 'benchmark': benchmark_attribution_terms}
)";

constexpr const char* kMultiperiodDoc = R"(多期 Campisi 归因: 以连接系数连接逐日归因项, 并按隐含评级与行业计算利差收益的配置与选择效应

:param portfolio_holding_return: 组合日持仓收益率
:param benchmark_holding_return: 基准日持仓收益率
:param attribution_terms_dict: daily_campisi_attribution 的结果
:param portfolio_tirvesh_dict: 组合的分组数据
:param benchmark_tirvesh_dict: 基准的分组数据
:param portfolio_linking: 组合连接系数, 为 None 时由组合日持仓收益率计算
:param benchmark_linking: 基准连接系数, 为 None 时由基准日持仓收益率计算
:return: (overall_attribution, spread_attribution)
    overall_attribution: index 为各归因项及 allocation_return, selection_return;
        columns=['portfolio', 'benchmark', 'active']
    spread_attribution: {'implied_rate': 按隐含评级, 'sector': 按行业}
)";

constexpr const char* kReportDoc = R"(平均权重最大的 20 只债券

:param portfolio_weight: 组合权重, index=date, columns=债券代码
:param chinabond_data: 中债估值数据
:param implied_credit_rate_df: 隐含评级, index=date, columns=债券代码
:param level_1_sector: 债券行业
:return: DataFrame, columns=['averaged_weight', 'averaged_modified_duration', 'implied_rate', 'sector',
    'symbol_abbreviation']
)";

}  // namespace

PYBIND11_MODULE(campisi, m) {
    const analysis::ModuleSetup setup(m);
    m.doc() = kModuleDoc;

    // These imports put pandas, numpy and the helper functions into the module's namespace under
    // the names given. portfolio.cpp calls global("credit_sector_score") to order rating buckets
    // best first and to score ratings when it checks for downgrades, so that name must be imported
    // here.
    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "np", "numpy");
    analysis::import_from(m, "scipy.interpolate", {"interp1d"});
    analysis::import_module(m, "movarex", "movarex");
    analysis::import_from(m, "kestrum.analysis.linking", {"linking_coef"});
    analysis::import_from(m, "kestrum.analysis.tirvesh", {"calc_tirvesh_attribution"});
    analysis::import_from(m, "kestrum.analysis.plonvar", {"credit_sector_score"});
    analysis::import_from(m, "kestrum.exceptions", {"MissingData"});
    analysis::import_from(m, "kestrum.marketdata", {"bond_data"});
    m.attr("_sector_map") = campisi::make_sector_map();
    // __all__ holds three names only, so `from ... import *` brings in just these three. The other
    // bound functions can still be reached as module attributes.
    py::list exported;
    for (const char* name : {"calc_portfolio_attribution_terms", "daily_campisi_attribution",
                             "multiperiod_campisi_attribution"})
        exported.append(name);
    m.attr("__all__") = exported;

    // calc_portfolio_attribution_terms repeats this function's steps on integer codes in
    // prepared_records: zeroing "C" rows, the day-over-day changes and the downgrade fill. Any
    // change to these rules must be made in both places, or the portfolio terms will drift from
    // the per-bond tables.
    m.def("chinabond_data_preprocessing", &campisi::chinabond_data_preprocessing, py::arg("bond_list"),
          py::arg("start_date"), py::arg("end_date"), kPreprocessingDoc);
    // Worked example from the docstring's rule: ratings NaN, AA+, NaN, AA are filled forward, then
    // backward, to AA+, AA+, AA+, AA. If credit_sector_score ranks AA below the earliest AA+,
    // every missing value of that bond becomes 0.
    m.def("downgrade_fillna", &campisi::downgrade_fillna, py::arg("chinabond_data"), py::arg("data_list"),
          kDowngradeDoc);
    m.def("get_yield_curve_data", &campisi::get_yield_curve_data, py::arg("chinabond_data"),
          py::arg("trading_dates"), kYieldCurveDoc);
    m.def("_yield_curve_fitting", &campisi::yield_curve_fitting, py::arg("period_of_repayment"),
          py::arg("benchmark_yield_curve"), kFittingDoc);
    // In portfolio.cpp's version of this step, twist is the yield-curve term minus the shift term.
    // The spread term uses each bond's yield change minus the treasury rate change at its
    // remaining term, and both use the previous modified duration. The three price terms are
    // therefore tied to one another.
    m.def("calc_attribution_terms", &campisi::calc_attribution_terms, py::arg("chinabond_data"),
          py::arg("yield_curve_df"), py::arg("interest_rate_change_df"), kTermsDoc);
    m.def("get_bonds_sector", &campisi::get_bonds_sector, py::arg("order_book_ids"), kSectorDoc);
    // This function fetches valuations up to the trading date after the last position date. It
    // raises MissingData for the first trading date that lacks valuations or a curve. Row t's
    // weights earn the return of the next date. The bond terms are weighted and summed, then
    // bucketed by rating and by sector. The caller's table gains its next-date row only after
    // every check has passed.
    m.def("calc_portfolio_attribution_terms", &campisi::calc_portfolio_attribution_terms,
          py::arg("portfolio_weight"), kPortfolioDoc);
    // The terms table from calc_portfolio_attribution_terms comes in here. The result feeds
    // multiperiod_campisi_attribution as attribution_terms_dict, and the same call's tirvesh_dict
    // becomes portfolio_tirvesh_dict.
    m.def("daily_campisi_attribution", &campisi::daily_campisi_attribution, py::arg("portfolio_holding_return"),
          py::arg("portfolio_attribution_terms"), py::arg("benchmark_holding_return"),
          py::arg("benchmark_attribution_terms"), kDailyDoc);
    m.def("multiperiod_campisi_attribution", &campisi::multiperiod_campisi_attribution,
          py::arg("portfolio_holding_return"), py::arg("benchmark_holding_return"),
          py::arg("attribution_terms_dict"), py::arg("portfolio_tirvesh_dict"), py::arg("benchmark_tirvesh_dict"),
          py::arg("portfolio_linking") = py::none(), py::arg("benchmark_linking") = py::none(), kMultiperiodDoc);
    m.def("get_individual_bond_report", &campisi::get_individual_bond_report, py::arg("portfolio_weight"),
          py::arg("chinabond_data"), py::arg("implied_credit_rate_df"), py::arg("level_1_sector"), kReportDoc);
}
