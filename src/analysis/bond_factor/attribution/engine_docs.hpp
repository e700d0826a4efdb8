/*
 * Holds the Chinese docstrings of the engine's Python functions as raw string literals. Each
 * constant describes one function's behaviour, parameters and return value, so its text has to
 * change along with that function.
 */
#pragma once

// Docstrings of the bond factor engine's functions.

namespace kestrum::attribution::docs {

// Describes the multi-period entry. When no analysis scope is open, it opens a
// "bond_factor_analysis" progress scope of four stages. It sorts the weights in place and returns
// a dict with four keys.
inline constexpr const char* kMultiperiod = R"(多期债券因子归因

未打开分析作用域时, 以 "bond_factor_analysis" 为名打开四个阶段的进度作用域 (组合分析、基准分析、
利差分解、多期结果合并) 并在其中计算。

:param daily_weights: pd.Series, index 为 (order_book_id, date) 的持仓权重 (就地按 index 排序), 无债券持仓时为 None
:param daily_returns: pd.Series, 组合日收益率, index 为日期; 首末日期为分析区间
:param benchmark: str, 基准债券指数代码; None 表示无基准
:param leverage_ratio: None、数值或按日期索引的 pd.Series, 持仓权重的杠杆倍数
:return: dict, 键为 bond_factor_attribution, spread_return_attribution, krd_attribution,
    bond_factor_individual_attribution
)";

// Describes the worker, which computes portfolio, benchmark and spread decomposition, then merges
// them into a dict.
inline constexpr const char* kWorker = R"(多期债券因子归因的计算: 组合、基准、利差分解与结果合并

:param daily_weights: pd.Series 或 None
:param daily_returns: pd.Series
:param benchmark: str 或 None
:param leverage_ratio: None、数值或 pd.Series
:return: dict
)";

// Weights at one close apply to the next weight date. The last weight date's weights apply to the
// following bond trading date. Four tables are returned.
inline constexpr const char* kDailyHolding = R"(组合的每日因子归因: 加权后的逐券收益分解、行业-评级分组权重、分组利差收益与关键期限久期

某日收盘的权重作用于权重日期序列中的下一日; 最后一个权重日的权重作用于其后的下一个债券交易日。

:param daily_weights: pd.Series, index 为 (order_book_id, date)
:param start_date: 区间首个收益日
:param end_date: 区间最后一个收益日
:return: (return_attributions, sector_weights, sector_spread_returns, krd_duration)
)";

// Valuations run from the bond trading date before the start through the end, with nine fields,
// and NoData is raised when there are none.
inline constexpr const char* kChinaBondValuation = R"(一组债券自起始日前一个债券交易日至结束日的中债估值 (短)

:param bond_list: 债券代码列表
:param start_date: 起始日
:param end_date: 结束日
:return: pd.DataFrame, index 为 (order_book_id, date), 九个估值字段; 无估值时抛出 NoData
)";

// Returns nineteen-column per-bond daily terms, the bucket exposures of the return dates and the
// key-rate durations.
inline constexpr const char* kDailyTerms = R"(一组债券在区间内每个收益日的收益分解

:param bond_list: 债券代码列表
:param start_date: 区间首个收益日
:param end_date: 区间最后一个收益日
:return: (return_terms, classification_exposures, krd): 十九列的逐券日度收益分解, 收益日的行业-评级
    分组暴露, 关键期限久期
)";

// Eight objects are returned, in the listed order.
inline constexpr const char* kCollectData = R"(一组债券在区间内的市场数据

:param bond_list: 债券代码列表
:param start_date: 区间起始日
:param end_date: 区间结束日
:param chinabond_valuations: 同一组债券的中债估值
:return: (basic_infos, gov_curves, gov_spot_curves, exposures, cash_flow_builder, trading_dates,
    classification_exposures, curve_data)
)";

// When accrued interest did not rise, the coupon is taken as the previous accrued interest plus
// the accrual in between, minus the day's start-of-day accrued interest.
inline constexpr const char* kHoldingReturns = R"(每只债券相邻两个估值日之间的持有期收益、净价收益与偿还本金

票息由应计利息推算: 应计利息未上升时, 票息为上一估值日的应计利息加其间的计息减去当日日初应计利息。

:param chinabond_valuations: 中债估值, index 为 (order_book_id, date)
:return: (holding_return, clean_return, principal_payments)
)";

// Reprices each bond twice with the previous yield and cash flow: once along its own valuation
// curve for carry, and once with the government yield curve's move. It splits the rate return by
// key-rate duration and convexity and returns fifteen columns by bond code.
inline constexpr const char* kOneDay = R"(相邻两个交易日之间每只债券的收益分解

以前一日的到期收益率与现金流对债券重新定价两次: 沿自身估值曲线滚动得到持有价格, 按国债到期收益率
曲线的变动得到变动价格; 由此得到持有、利率与利差收益, 再以关键期限久期与有效凸性分解利率收益。

:param bond_information: 债券基本信息, index 为债券代码
:param current_gov_curve: 当日国债到期收益率曲线, index 为期限 (年)
:param current_valuations: 当日中债估值
:param current_gov_spot_curve: 当日国债即期收益率曲线
:param previous_exposures: 前一日关键期限久期与有效凸性
:param previous_valuations: 前一日中债估值
:param previous_gov_curve: 前一日国债到期收益率曲线
:param previous_gov_spot_curve: 前一日国债即期收益率曲线
:param previous_cash_flows: dict, 前一日各债券的 (现金流, 是否规则)
:param principal_payment: 当日偿还本金, index 为债券代码
:param previous_curve_data: 前一日估值曲线, index 为曲线名, 列 tenor 与 rate
:return: pd.DataFrame, 十五列收益分解, index 为债券代码
)";

// Trading dates lacking either day's valuations are skipped. A missing previous exposure logs a
// warning and skips the date. NoData is raised when no date remains.
inline constexpr const char* kDailyLoop = R"(区间内每个交易日每只债券的收益分解

缺少任一日估值的交易日不计; 缺少前一日暴露的交易日记一条警告后不计。

:param basic_infos: 债券基本信息
:param chinabond_valuations: 中债估值
:param gov_curves: 国债到期收益率曲线, 行为日期, 列为期限
:param gov_spot_curves: 国债即期收益率曲线
:param exposures: 关键期限久期与有效凸性
:param cash_flow_builder: CashFlowBuilder
:param trading_dates: 债券交易日, 自区间首日前一交易日起
:param principal_payments: 偿还本金
:param curve_data: 估值曲线, index 为 (曲线名, date)
:return: pd.DataFrame, index 为 (order_book_id, date), 十五列收益分解; 没有可计算的交易日时抛出 NoData
)";

// The weights are already shifted to return dates; both results have dates as rows and buckets as
// columns.
inline constexpr const char* kSectorSpread = R"(行业-评级分组的每日权重与利差收益

:param bond_weights: pd.Series, index 为 (order_book_id, date) 的持仓权重 (已移至收益日)
:param classification_exposures: 行业-评级分组暴露
:param spread_returns: pd.Series, 逐券日度利差收益
:return: (sector_weights, sector_spread_returns), 行为日期, 列为分组
)";

// Cached gaps are computed as one contiguous span and saved, then the whole range is read back;
// without a cache database everything is computed directly.
inline constexpr const char* kIndexAttributions = R"(债券指数的每日因子归因, 经由缓存数据库读取

缓存中缺少的交易日作为一段连续区间计算并保存, 然后读回整个区间; 未配置缓存数据库时直接计算。

:param benchmark: str, 债券指数代码
:param start_date: 区间首个收益日
:param end_date: 区间最后一个收益日
:return: (return_terms, sector_weights, sector_spread_returns)
)";

// Answers None, or the first and last missing dates.
inline constexpr const char* kMissedPeriod = R"(缓存中缺少的交易日所在的区间

:param collection: 缓存集合
:param benchmark: str, 债券指数代码
:param start_date: 区间起始日
:param end_date: 区间结束日
:return: None, 或 (首个缺少日, 最后一个缺少日)
)";

// Raises NoData when the index lacks weights.
inline constexpr const char* kCalcIndex = R"(由成分券权重计算债券指数的每日因子归因

:param benchmark: 债券指数代码
:param start_date: 区间首个收益日
:param end_date: 区间最后一个收益日
:return: (return_terms, sector_weights, sector_spread_returns); 缺少权重时抛出 NoData
)";

// Stores one document per index and date, replacing the one already stored for that date.
inline constexpr const char* kSave = R"(保存债券指数的每日因子归因, 每个指数每个日期一个文档, 替换已存的同日文档

:param collection: 缓存集合
:param benchmark: str, 债券指数代码
:param return_terms: 逐券加权收益分解
:param sector_weights: 分组权重
:param sector_spread_returns: 分组利差收益
)";

// Both ends of the range are included.
inline constexpr const char* kRead = R"(读回债券指数在区间内 (含首末日) 已存的每日因子归因

:param collection: 缓存集合
:param benchmark: str, 债券指数代码
:param start_date: 区间起始日
:param end_date: 区间结束日
:return: (return_terms, sector_weights, sector_spread_returns)
)";

// Gives one column per "industry-implied rating" bucket, 1.0 for the bond's bucket and 0.0 for the
// rest.
inline constexpr const char* kClassification = R"(每只债券每个估值日所属的行业-评级分组 ("行业-隐含评级")

:param china_valuations: 中债估值, index 为 (order_book_id, date), 含 implied_credit_rate 列
:return: pd.DataFrame, 同一 index, 每个分组一列, 所属分组为 1.0, 其余为 0.0
)";

}  // namespace kestrum::attribution::docs
