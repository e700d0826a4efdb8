// kestrum.analysis.benchmark: index and benchmark daily returns, weights, holding returns, and the
// read-through database cache of index holding returns.
#include "analysis/benchmark/benchmark.hpp"
#include "analysis/common/module.hpp"

namespace benchmark = kestrum::benchmark;

namespace {

// Docstring of the underscore-named binding. It documents the bond-index valuation rule: the
// latest valuation on or before each date, the bank previous trading date for the first day, and 0
// on days without a valuation.
constexpr const char* kIndexReturnsDoc = R"(_get_index_returns(benchmark_detail, dates) -> pd.Series

指数日收益率。债券指数由估值价格计算：每个日期取当日或之前最近一次估值，
与前一日期（首日为银行间前一交易日）相比；无估值的日期收益率为 0。
其他标的取行情层的债券或股票日收益率。
)";

// Docstring of the yield benchmark. It documents the daily conversion of an annual rate and both
// result names: "return" normally and "returns" for the all-zero interbank case.
constexpr const char* kYieldDoc = R"(get_yield_daily_returns(benchmark_detail, dates) -> pd.Series

收益率基准的日收益率：年化利率 a 折算为 (1 + a) ** (1 / 365) - 1。

:param benchmark_detail: "YIELD" 加收益率曲线期限，或银行间拆借利率代码
:param dates: 交易日
:return: 日收益率，名为 "return"；拆借利率无数据时为全 0 序列，名为 "returns"
)";

// Docstring of the weights, listing the three index levels date, order_book_id and asset_type that
// get_index_weights builds.
constexpr const char* kIndexWeightsDoc = R"(get_index_weights(order_book_id: str, dates: pd.DatetimeIndex) -> pd.Series

指数成分权重，索引为 date, order_book_id, asset_type，名为 "weight"。
)";

// Docstring of the benchmark weights, describing the mixed case as each index's weights times its
// share, concatenated in turn.
constexpr const char* kBenchmarkWeightsDoc =
    R"(get_benchmark_weights(benchmark_type: str, benchmark_detail: Union[str, dict], dates: pd.DatetimeIndex) -> pd.Series

基准成分权重：单一指数，或混合指数各成分指数权重乘以其占比后依次拼接。
)";

// Docstring stating the holding-return rule that holding_return computes: the day-T return is the
// sum of the T-1 weights times the T constituent returns.
constexpr const char* kHoldingReturnDoc = R"(get_index_holding_return(order_book_id: str, dates) -> pd.Series

指数持仓收益率：T 日收益率 = SUM(T-1 日成分权重 * T 日成分收益率)，名为 "return"。
)";

// Docstring of the live variant, which differs only in taking constituent returns from live data.
constexpr const char* kHoldingReturnLiveDoc = R"(get_index_holding_return_live(order_book_id: str, dates) -> pd.Series

同 get_index_holding_return，成分收益率取实时数据。
)";

// Docstring of the benchmark daily return over the index, cash, yield and mixed-index cases, with
// mixed parts weighted by their shares.
constexpr const char* kDailyReturnDoc =
    R"(get_benchmark_daily_return(benchmark_type, benchmark_detail, dates) -> pd.Series

基准日收益率：指数、现金、收益率或混合指数（各成分指数日收益率按占比加权）。
)";

constexpr const char* kDailyReturnLiveDoc =
    R"(get_benchmark_daily_return_live(benchmark_type, benchmark_detail, dates) -> pd.Series

同 get_benchmark_daily_return，指数收益率取实时数据。
)";

// Docstring of the benchmark holding return, with the same four cases and the holding return in
// place of the daily return.
constexpr const char* kHoldingDoc =
    R"(get_benchmark_daily_holding_return(benchmark_type, benchmark_detail, dates) -> pd.Series

基准持仓收益率：指数、现金、收益率或混合指数（各成分指数持仓收益率按占比加权）。
)";

constexpr const char* kHoldingLiveDoc =
    R"(get_benchmark_daily_holding_return_live(benchmark_type, benchmark_detail, dates) -> pd.Series

同 get_benchmark_daily_holding_return，成分收益率取实时数据。
)";

// Docstring of the cache decorator. For an (order_book_id, dates) function it computes only the
// missing dates, saves them, then reads the whole range back from the database.
constexpr const char* kDecoratorDoc = R"(mongodb_cache_decorator(user_func)

为 (order_book_id, dates) -> pd.Series 形式的指数持仓收益率函数加上 MongoDB 缓存：
只计算缺失的日期，保存后从数据库读回整个区间。
)";

}  // namespace

// Builds the Python module `benchmark`. It first places the imported libraries and helper names as
// module attributes, then binds the functions and the cache class.
PYBIND11_MODULE(benchmark, m) {
    const analysis::ModuleSetup setup(m);
    // These imports become module attributes, so the C++ functions can look up names such as
    // shift1_by_trading_date in the module when they are called.
    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "movarex", "movarex");
    analysis::import_from(m, "kestrum.const", {"AssetType", "BenchmarkType", "MongoCollections"});
    analysis::import_from(m, "kestrum.marketdata", {"index_weight_data", "daily_return_data", "calendar_data"});
    analysis::import_from(m, "kestrum.marketdata.instruments_data", {"maybe_bond", "maybe_bond_index"});
    analysis::import_from(m, "kestrum.utils.pandas_util",
                          {"append_level_in_multi_index", "maybe_reindex", "shift1_by_trading_date"});
    analysis::import_from(m, "kestrum.analysis.cache", {"BenchmarkDateSeriesCache", "benchmark_cache_factory"});
    analysis::import_from(m, "kestrum.logger", {"logger"});
    analysis::import_from(m, "kestrum.utils.debug", {"assert_sequence_equal"});


    // The leading underscore keeps the index-returns function out of the public names.
    m.def("_get_index_returns", &benchmark::get_index_returns, py::arg("benchmark_detail"),
          py::arg("dates"), kIndexReturnsDoc);
    m.def("get_yield_daily_returns", &benchmark::get_yield_daily_returns, py::arg("benchmark_detail"),
          py::arg("dates"), kYieldDoc);
    m.def("get_index_weights", &benchmark::get_index_weights, py::arg("order_book_id"), py::arg("dates"),
          kIndexWeightsDoc);
    m.def("get_benchmark_weights", &benchmark::get_benchmark_weights, py::arg("benchmark_type"),
          py::arg("benchmark_detail"), py::arg("dates"), kBenchmarkWeightsDoc);
    m.def("get_index_holding_return", &benchmark::get_index_holding_return, py::arg("order_book_id"),
          py::arg("dates"), kHoldingReturnDoc);
    m.def("get_index_holding_return_live", &benchmark::get_index_holding_return_live,
          py::arg("order_book_id"), py::arg("dates"), kHoldingReturnLiveDoc);
    m.def("get_benchmark_daily_return", &benchmark::get_benchmark_daily_return, py::arg("benchmark_type"),
          py::arg("benchmark_detail"), py::arg("dates"), kDailyReturnDoc);
    m.def("get_benchmark_daily_return_live", &benchmark::get_benchmark_daily_return_live,
          py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"), kDailyReturnLiveDoc);
    m.def("get_benchmark_daily_holding_return", &benchmark::get_benchmark_daily_holding_return,
          py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"), kHoldingDoc);
    m.def("get_benchmark_daily_holding_return_live", &benchmark::get_benchmark_daily_holding_return_live,
          py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"), kHoldingLiveDoc);

    // py::dynamic_attr lets Python code set arbitrary attributes on instances. Calling an instance
    // runs CachedHoldingReturn::operator() with (order_book_id, dates).
    py::class_<benchmark::CachedHoldingReturn>(m, "_CachedHoldingReturn", py::dynamic_attr())
        .def("__call__", &benchmark::CachedHoldingReturn::operator(), py::arg("order_book_id"),
             py::arg("dates"));
    analysis::unlist(m, "_CachedHoldingReturn");
    m.def("_construct_cache", &benchmark::construct_cache);
    // The decorator takes the user's holding-return function as user_func.
    m.def("mongodb_cache_decorator", &benchmark::mongodb_cache_decorator, py::arg("user_func"),
          kDecoratorDoc);
}
