// kestrum.analysis.bond_factor.attribution: bond cash flows and yield pricing, the ground of the
// bond factor attribution.
#include "analysis/bond_factor/attribution/bond_tables.hpp"
#include "analysis/bond_factor/attribution/builder.hpp"
#include "analysis/bond_factor/attribution/cash_flow_cache.hpp"
#include "analysis/bond_factor/attribution/cash_flow_series.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "analysis/bond_factor/attribution/engine_docs.hpp"
#include "analysis/bond_factor/attribution/options.hpp"
#include "analysis/bond_factor/attribution/profile.hpp"
#include "analysis/bond_factor/attribution/schedule.hpp"
#include "analysis/common/module.hpp"

namespace attribution = kestrum::attribution;
namespace docs = kestrum::attribution::docs;

namespace {

// The module docstring, set on m below.
constexpr const char* kModuleDoc = "债券现金流、到期收益率定价与债券因子归因";

// The docstring of profile. It states that a line is logged on both return and exception, at debug
// level, to the root logger.
constexpr const char* kProfileDoc = R"(计时装饰器: 每次调用 (无论正常返回或抛出异常) 以 debug 级别向根日志写一行
"<函数限定名> cost <秒数> seconds"

:param func: 被计时的函数
:return: 包装后的函数, 参数与返回值原样传递
)";

// The docstring of ytm_price. It describes three discounting cases, chosen by the number of
// remaining flows and by whether a coupon frequency is given.
constexpr const char* kYtmPriceDoc = R"(由到期收益率计算现金流的全价

仅剩一笔现金流时按单利贴现; 未给出付息频率时按年复利贴现; 否则按付息频率复利贴现。

:param cash_flow: pd.Series, 现金流金额, index 为距付款日的年数
:param ytm: float, 到期收益率 (小数)
:param coupon_frequency: float | None, 每年付息次数
:return: float, 全价
)";

// The docstring of cash_flow_tenor_adjustment. Per its text, a year fraction divides the days by
// the length of the payment date's year: 366 in a leap year, else 365.
constexpr const char* kTenorDoc = R"(将按付款日索引的现金流转为估值日之后、按距付款日年数索引的现金流

年数 = 天数 / 付款日所在年份的天数 (闰年 366, 否则 365)。

:param cash_flow: pd.Series, 现金流金额, index 为付款日
:param date: 估值日
:return: pd.Series, index 为距付款日的年数
)";

// The docstring of calc_cash_flow. Its return is a pair, (None, False) when the flow cannot be
// computed.
constexpr const char* kCalcCashFlowDoc = R"(由债券条款、票面利率调整与分期还本计算现金流

:param bond_info: 某日债券信息表中该债券的一行
:param bond_prepayment: 该债券的还本记录 (index 为还本日, 列 prepay_ratio), 无则为 None
:param coupon_rate_adjustment: 该债券的票面利率调整 (index 为日期, 列 coupon_rate), 无则为 None
:return: (现金流 pd.Series, index 为付款日; 是否规则), 无法计算时为 (None, False)
)";

// The docstring of get_coupon_rates. An adjustment effective on a coupon date applies from the
// following period.
constexpr const char* kCouponRatesDoc = R"(每个付息期的利率 (年利率 / 付息频率)

在某付息日生效的利率调整自下一期起适用。

:param bond_info: 债券信息 (coupon_rate, coupon_frequency)
:param coupon_dates: 付息日列表
:param coupon_rate_adjustment: 票面利率调整 (index 为日期, 列 coupon_rate)
:return: pd.Series, index 为付息日
)";

constexpr const char* kShortMaturityDoc = R"(由中债估值的待偿期推算到期日

:param bond_information: 债券信息表 (value_date, short_ttm, coupon_frequency, coupon_interval)
:param date: 交易日
:return: pd.Series, 各债券推算的到期日
)";

constexpr const char* kCollectOptionDoc = R"(债券的回售与赎回条款

:param bond_list: 债券代码列表
:return: pd.DataFrame, 列 order_book_id, exec_date, 按债券与行权日排序; 无条款数据时为 None
)";

// The docstring of find_future_exec_date. date defaults to None in its binding below.
constexpr const char* kFutureExecDoc = R"(各债券最早的行权日; 给出 date 时为不早于 date 的最早行权日

:param option_info: collect_option_info 的结果
:param date: 日期, 默认为 None
:return: pd.Series, index 为 order_book_id, 名为 exec_date
)";

// The docstring of the CashFlowBuilder class. Its four parameters match the py::init binding
// below.
constexpr const char* kBuilderDoc = R"(债券现金流构造器

对一组债券和一段债券市场交易日, 给出每个交易日各债券的剩余现金流:
来自数据商的初始现金流、预期现金流, 或由债券条款在本地计算 (按 (债券, 日期) 在进程内缓存)。

:param bond_list: 债券代码列表
:param basic_infos: 债券基本信息, index 为债券代码
:param chinabond_valuation: 中债估值 (短), index 为 (order_book_id, date)
:param trading_dates: 交易日序列, 至少一个
)";

constexpr const char* kBuildInformationDoc = R"(构造某交易日的债券信息表

:return: pd.DataFrame, index 为 order_book_id; 当日无估值时为 None
)";

constexpr const char* kExpectDoc = R"(数据商的预期现金流

:param bond_list: 债券代码列表
:return: {order_book_id: pd.Series}, 现金流金额, index 为付款日
)";

constexpr const char* kInitialDoc = R"(数据商的初始现金流

:param bond_list: 债券代码列表
:return: {order_book_id: pd.Series}, 现金流金额, index 为付款日
)";

constexpr const char* kExpectAtDoc = R"(某债券在某日之后的预期现金流

:param bond: 债券代码
:param date: 估值日
:return: pd.Series, index 为距付款日的年数; 无预期现金流时为 None
)";

constexpr const char* kCashFlowOfRowDoc = R"(某债券在某日的现金流 (index 为付款日) 与是否规则

:param order_book_id: 债券代码
:param date: 日期
:param bond_info: 当日债券信息表中该债券的一行
:return: (现金流 pd.Series 或 None, 是否规则)
)";

// The docstring of _get_cash_flow_arrays. It promises the same bonds, order, sources and errors as
// get_cash_flow_at, but without the timing line, so the two bindings must be kept in step.
constexpr const char* kCashFlowArraysDoc = R"(某日各债券的剩余现金流, 以数组给出 (不为每只债券构造 Series)

与 get_cash_flow_at 的债券、顺序、来源与错误相同, 但不写计时日志。

:param date: 日期
:return: (order_book_ids, 是否有现金流, 是否规则, offsets, 距付款日年数, 金额);
         第 k 只债券的现金流为 [offsets[k], offsets[k + 1]) 区间
)";

constexpr const char* kCashFlowAtDoc = R"(某日各债券的剩余现金流

:param date: 日期
:return: dict, {order_book_id: (现金流 pd.Series 或 None, 是否规则)}, 现金流的 index 为距付款日的年数
)";

}  // namespace

// pybind11 requires the name given here to match the built extension's file name, or the import
// fails.
PYBIND11_MODULE(attribution, m) {
    // The setup object lives until the end of this body, around every binding made here.
    const analysis::ModuleSetup setup(m);
    m.doc() = kModuleDoc;

    // Bound when the module loads, for callers and tests to reach or replace. The functions read
    // movarex, index_weight_data, analysis_context, time, linking_coef, calc_tirvesh_attribution,
    // get_benchmark_daily_return, credit_sector_score, get_cache_mongo_database and MongoCollections
    // here at each call; the others serve callers alone.
    analysis::import_module(m, "calendar", "calendar");
    // Each import is bound as an attribute of this module. Functions that read these names at call
    // time pick up any object a test puts in their place.
    analysis::import_module(m, "time", "time");
    analysis::import_from(m, "collections", {"defaultdict"});
    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "np", "numpy");
    analysis::import_from(m, "scipy.interpolate", {"interp1d"});
    analysis::import_from(m, "dateutil.relativedelta", {"relativedelta"});
    analysis::import_from(m, "kestrum.analysis.linking", {"linking_coef"});
    analysis::import_from(m, "kestrum.analysis.context", {"analysis_context"});
    analysis::import_from(m, "kestrum.analysis.benchmark", {"get_benchmark_daily_return"});
    analysis::import_from(m, "kestrum.exceptions", {"NoData", "InvalidInput"});
    analysis::import_from(m, "kestrum.analysis.tirvesh", {"calc_tirvesh_attribution"});
    analysis::import_from(m, "kestrum.analysis.cache", {"get_cache_mongo_database"});
    analysis::import_from(m, "kestrum.marketdata", {"index_weight_data"});
    analysis::import_from(m, "kestrum.analysis.plonvar", {"credit_sector_score"});
    analysis::import_from(m, "kestrum.const", {"MongoCollections"});
    // movarex is bound last, but the order does not matter: bond_client in the other files looks
    // the client up only when a request is made.
    analysis::import_module(m, "movarex", "movarex");

    // Bound to the timing wrapper of the function: every call writes its debug line.
    const auto def_timed = [&m](const char* name, py::cpp_function function) {
        m.attr(name) = attribution::timed(std::move(function), name);
    };

    m.def("profile", &attribution::profile, py::arg("func"), kProfileDoc);
    // leverage_ratio defaults to None, which leaves the weights unscaled.
    m.def("multiperiod_bond_factor_attribution", &attribution::multiperiod_bond_factor_attribution,
          py::arg("daily_weights"), py::arg("daily_returns"), py::arg("benchmark"), py::arg("leverage_ratio") = py::none(),
          docs::kMultiperiod);
    // multiperiod_bond_factor_attribution fetches this worker by its underscore name, so renaming
    // it breaks that entry.
    m.def("_multiperiod_bond_factor_attribution", &attribution::multiperiod_worker, py::arg("daily_weights"),
          py::arg("daily_returns"), py::arg("benchmark"), py::arg("leverage_ratio"), docs::kWorker);
    // py::name gives the bare function its Python name, and def_timed passes the same string to
    // timed for the log line.
    def_timed("daily_holding_factor_attribution",
              py::cpp_function(&attribution::daily_holding_factor_attribution,
                               py::name("daily_holding_factor_attribution"), py::arg("daily_weights"),
                               py::arg("start_date"), py::arg("end_date"), py::doc(docs::kDailyHolding)));
    m.def("_get_china_bond_valuation", &attribution::get_china_bond_valuation, py::arg("bond_list"),
          py::arg("start_date"), py::arg("end_date"), docs::kChinaBondValuation);
    m.def("daily_bond_factor_attribution_terms", &attribution::daily_bond_factor_attribution_terms,
          py::arg("bond_list"), py::arg("start_date"), py::arg("end_date"), docs::kDailyTerms);
    // collect_data fetches get_classification_exposure and CashFlowBuilder by name at call time.
    // Binding them later in this body is enough.
    def_timed("collect_data", py::cpp_function(&attribution::collect_data, py::name("collect_data"),
                                               py::arg("bond_list"), py::arg("start_date"), py::arg("end_date"),
                                               py::arg("chinabond_valuations"), py::doc(docs::kCollectData)));
    def_timed("calc_daily_holding_returns",
              py::cpp_function(&attribution::calc_daily_holding_returns, py::name("calc_daily_holding_returns"),
                               py::arg("chinabond_valuations"), py::doc(docs::kHoldingReturns)));
    m.def("ytm_price", &attribution::ytm_price, py::arg("cash_flow"), py::arg("ytm"), py::arg("coupon_frequency"),
          kYtmPriceDoc);
    // The eleven arguments are keyword-named here, so their order must match
    // calc_one_day_attribution_terms as declared in the engine header.
    def_timed("calc_one_day_attribution_terms",
              py::cpp_function(&attribution::calc_one_day_attribution_terms, py::name("calc_one_day_attribution_terms"),
                               py::arg("bond_information"), py::arg("current_gov_curve"), py::arg("current_valuations"),
                               py::arg("current_gov_spot_curve"), py::arg("previous_exposures"),
                               py::arg("previous_valuations"), py::arg("previous_gov_curve"),
                               py::arg("previous_gov_spot_curve"), py::arg("previous_cash_flows"),
                               py::arg("principal_payment"), py::arg("previous_curve_data"), py::doc(docs::kOneDay)));
    def_timed("calc_daily_attribution_terms",
              py::cpp_function(&attribution::calc_daily_attribution_terms, py::name("calc_daily_attribution_terms"),
                               py::arg("basic_infos"), py::arg("chinabond_valuations"), py::arg("gov_curves"),
                               py::arg("gov_spot_curves"), py::arg("exposures"), py::arg("cash_flow_builder"),
                               py::arg("trading_dates"), py::arg("principal_payments"), py::arg("curve_data"),
                               py::doc(docs::kDailyLoop)));
    // Each of the six bindings from here on attaches its docstring from the engine docs header.
    m.def("calc_sector_spread_return", &attribution::calc_sector_spread_return, py::arg("bond_weights"),
          py::arg("classification_exposures"), py::arg("spread_returns"), docs::kSectorSpread);
    m.def("get_bond_index_attributions", &attribution::get_bond_index_attributions, py::arg("benchmark"),
          py::arg("start_date"), py::arg("end_date"), docs::kIndexAttributions);
    m.def("_find_cache_missed_period", &attribution::find_cache_missed_period, py::arg("collection"),
          py::arg("benchmark"), py::arg("start_date"), py::arg("end_date"), docs::kMissedPeriod);
    m.def("calc_bond_index_attributions", &attribution::calc_bond_index_attributions, py::arg("benchmark"),
          py::arg("start_date"), py::arg("end_date"), docs::kCalcIndex);
    m.def("save_bond_index_attributions", &attribution::save_bond_index_attributions, py::arg("collection"),
          py::arg("benchmark"), py::arg("return_terms"), py::arg("sector_weights"), py::arg("sector_spread_returns"),
          docs::kSave);
    m.def("get_index_attributions_from_cache", &attribution::get_index_attributions_from_cache, py::arg("collection"),
          py::arg("benchmark"), py::arg("start_date"), py::arg("end_date"), docs::kRead);

    // dynamic_attr lets instances take attributes beyond the bound ones. cash_flow_cache is stored
    // on the class itself, so every builder shares one cache.
    py::class_<attribution::CashFlowBuilder> builder(m, "CashFlowBuilder", py::dynamic_attr(), kBuilderDoc);
    builder.attr("cash_flow_cache") = attribution::bind_cash_flow_cache(m);
    analysis::unlist(m, "_CashFlowCache");
    // The four constructor arguments are, in order, those documented in kBuilderDoc.
    builder.def(py::init<py::object, py::object, py::object, py::object>(), py::arg("bond_list"),
                py::arg("basic_infos"), py::arg("chinabond_valuation"), py::arg("trading_dates"));
    builder.def("_build_bond_information", &attribution::CashFlowBuilder::build_bond_information, py::arg("date"),
                py::arg("basic_infos"), py::arg("coupon_rate_adjustment"), py::arg("prepayment_infos"),
                py::arg("option_infos"), py::arg("initial_cash_flows"), py::arg("chinabond_valuation"),
                py::arg("chinabond_valuation_long"), kBuildInformationDoc);
    // Bound as static methods, so the class answers them without an instance.
    builder.def_static("_get_expect_cash_flow", &attribution::CashFlowBuilder::expected_cash_flow_dict,
                       py::arg("bond_list"), kExpectDoc);
    builder.def_static("_get_initial_cash_flow", &attribution::CashFlowBuilder::initial_cash_flow_dict,
                       py::arg("bond_list"), kInitialDoc);
    builder.def("get_expect_cash_flow_at", &attribution::CashFlowBuilder::get_expect_cash_flow_at, py::arg("bond"),
                py::arg("date"), kExpectAtDoc);
    builder.def("_get_cash_flow_arrays", &attribution::CashFlowBuilder::cash_flow_arrays, py::arg("date"),
                kCashFlowArraysDoc);
    // The Python name _get_cash_flow_at binds cash_flow_of_row, while get_cash_flow_at below binds
    // the member of that name.
    builder.def("_get_cash_flow_at", &attribution::CashFlowBuilder::cash_flow_of_row, py::arg("order_book_id"),
                py::arg("date"), py::arg("bond_info"), kCashFlowOfRowDoc);
    // The function declares the builder as its explicit first argument, self. The class holds the
    // timed wrapper, labelled CashFlowBuilder.get_cash_flow_at in its log line.
    builder.attr("get_cash_flow_at") = attribution::timed(
        py::cpp_function(&attribution::CashFlowBuilder::get_cash_flow_at, py::name("get_cash_flow_at"), py::arg("self"),
                         py::arg("date"), py::doc(kCashFlowAtDoc)),
        "CashFlowBuilder.get_cash_flow_at");
    // bond_list and basic_infos are exposed as read-only fields; the five dict views that follow
    // are read-only properties.
    builder.def_readonly("bond_list", &attribution::CashFlowBuilder::bond_list)
        .def_readonly("basic_infos", &attribution::CashFlowBuilder::basic_infos)
        .def_property_readonly("bond_information_dict", &attribution::CashFlowBuilder::bond_information_dict,
                               "{交易日: 当日债券信息表}")
        .def_property_readonly("expect_cash_flows", &attribution::CashFlowBuilder::expect_cash_flows,
                               "{order_book_id: 数据商预期现金流}")
        .def_property_readonly("initial_cash_flows", &attribution::CashFlowBuilder::initial_cash_flows,
                               "{order_book_id: 数据商初始现金流}")
        .def_property_readonly("prepayment_infos", &attribution::CashFlowBuilder::prepayment_infos,
                               "{order_book_id: 还本记录}")
        .def_property_readonly("coupon_rate_adjustment", &attribution::CashFlowBuilder::coupon_rate_adjustment,
                               "{order_book_id: 票面利率调整}");

    m.def("collect_option_info", &attribution::collect_option_info, py::arg("bond_list"), kCollectOptionDoc);
    // With date None the result is each bond's earliest exercise date of all.
    m.def("find_future_exec_date", &attribution::find_future_exec_date, py::arg("option_info"),
          py::arg("date") = py::none(), kFutureExecDoc);
    m.def("get_coupon_rates", &attribution::get_coupon_rates, py::arg("bond_info"), py::arg("coupon_dates"),
          py::arg("coupon_rate_adjustment"), kCouponRatesDoc);
    m.def("get_chinabond_short_maturity_date", &attribution::get_chinabond_short_maturity_date,
          py::arg("bond_information"), py::arg("date"), kShortMaturityDoc);
    // The three bindings that close the module are plain m.def calls; they carry no timing
    // wrapper.
    m.def("cash_flow_tenor_adjustment", &attribution::cash_flow_tenor_adjustment, py::arg("cash_flow"),
          py::arg("date"), kTenorDoc);
    m.def("calc_cash_flow", &attribution::calc_cash_flow, py::arg("bond_info"), py::arg("bond_prepayment"),
          py::arg("coupon_rate_adjustment"), kCalcCashFlowDoc);
    m.def("get_classification_exposure", &attribution::get_classification_exposure, py::arg("china_valuations"),
          docs::kClassification);
}
