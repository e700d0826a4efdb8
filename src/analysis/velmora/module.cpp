// kestrum.analysis.velmora: the benchmark description check, virtual holdings and the per-analysis
// performance object `Velmora`.
#include "analysis/common/module.hpp"
#include "analysis/velmora/velmora.hpp"

namespace velmora = kestrum::velmora;

namespace {

// Docstring shown from Python; the tuple it describes comes back as name, type, detail, which is
// the order make_velmora reads it in.
constexpr const char* kCheckedDoc = R"(checked_benchmark_info(benchmark_info: dict) -> Tuple[str, str, Union[str, dict, float]]

检查基准描述 {"type": ..., "detail": ..., "name": ...}，返回 (name, type, detail)。
格式有误时抛出 InvalidInput。
)";

constexpr const char* kPrepareDoc = R"(prepare_virtual_holding(daily_weights, special_assets_return=None, is_live=False) -> pd.DataFrame

虚拟持仓：T-1 日持仓权重与 T 日收益率，索引为 (T, order_book_id, asset_type)，列为 "weight", "return"。
无收益率来源的资产类型取特殊资产收益贡献除以权重，无特殊资产收益时为 0。
)";

constexpr const char* kVelmoraDoc = R"(Velmora(daily_weights, benchmark_info, daily_returns=None, special_asset_return=None, leverage_ratio=None, is_live=False)

一次分析的组合表现：虚拟持仓、组合日收益率、基准日收益率与持仓收益率、杠杆率。
)";

constexpr const char* kFromContextDoc = R"(get_velmora_from_context(daily_weights, benchmark_info, daily_returns=None, special_asset_return=None, leverage_ratio=None, is_live=False) -> Velmora

当前分析上下文中的 Velmora；首次调用时构建并保存在上下文的 "velmora" 中。
)";

}  // namespace

// Binds imported names into this module's namespace before any function is defined.
// performance.cpp looks up movarex, analysis_context and the benchmark getters by name when it
// runs, so these bindings must exist, and rebinding them on the module changes what those calls
// use.
PYBIND11_MODULE(velmora, m) {
    const analysis::ModuleSetup setup(m);

    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "movarex", "movarex");
    analysis::import_from(m, "kestrum.analysis.benchmark",
                          {"get_benchmark_daily_return", "get_benchmark_daily_return_live",
                           "get_benchmark_daily_holding_return", "get_benchmark_daily_holding_return_live"});
    analysis::import_from(m, "kestrum.analysis.context", {"analysis_context"});
    analysis::import_from(m, "kestrum.marketdata", {"daily_return_data"});
    analysis::import_from(m, "kestrum.utils.pandas_util", {"shift1_by_trading_date"});
    analysis::import_from(m, "kestrum.const", {"AssetType", "BenchmarkType"});
    analysis::import_from(m, "kestrum.exceptions", {"InvalidInput"});
    // The module attributes are the very lists holding_maps built once, not copies, so editing
    // them from Python changes the tables build_virtual_holdings uses from then on.
    const velmora::HoldingMaps& maps = velmora::holding_maps();
    m.attr("_virtual_holding_map") = maps.end_of_day;
    m.attr("_virtual_holding_map_for_live") = maps.live;

    m.def("checked_benchmark_info", &velmora::checked_benchmark_info, py::arg("benchmark_info"),
          kCheckedDoc);
    // Values one table group at a time: the asset types and getter form a one-pair table, so every
    // selected row is valued by that getter.
    m.def("_compute_by_asset_type", &velmora::compute_by_asset_type, py::arg("indv_day_holdings"),
          py::arg("asset_types"), py::arg("daily_return_getter"));
    m.def("prepare_virtual_holding", &velmora::prepare_virtual_holding, py::arg("daily_weights"),
          py::arg("special_assets_return") = py::none(), py::arg("is_live") = false, kPrepareDoc);

    // dynamic_attr gives instances a __dict__, which the memoised members below need to keep their
    // computed values.
    py::class_<velmora::Velmora> cls(m, "Velmora", py::dynamic_attr(), kVelmoraDoc);
    // The factory builds the holdings and checks benchmark_info eagerly, so construction raises on
    // bad input rather than a later read.
    cls.def(py::init(&velmora::make_velmora), py::arg("daily_weights"), py::arg("benchmark_info"),
            py::arg("daily_returns") = py::none(), py::arg("special_asset_return") = py::none(),
            py::arg("leverage_ratio") = py::none(), py::arg("is_live") = false)
        .def_readwrite("asset_weight", &velmora::Velmora::asset_weight)
        .def_readwrite("portfolio_virtual_holdings", &velmora::Velmora::portfolio_virtual_holdings)
        .def_readwrite("shifted_leverage_ratio", &velmora::Velmora::shifted_leverage_ratio)
        .def_readwrite("portfolio_daily_return", &velmora::Velmora::portfolio_daily_return)
        .def_readwrite("benchmark_info", &velmora::Velmora::benchmark_info)
        .def_readwrite("benchmark_name", &velmora::Velmora::benchmark_name)
        .def_readwrite("benchmark_type", &velmora::Velmora::benchmark_type)
        .def_readwrite("benchmark_detail", &velmora::Velmora::benchmark_detail)
        .def_readwrite("is_live", &velmora::Velmora::is_live)
        .def_property_readonly("shifted_asset_weight", &velmora::shifted_asset_weight,
                               "虚拟持仓权重（T-1 日持仓，索引日期为 T 日）")
        .def_property_readonly("asset_holding_return", &velmora::asset_holding_return,
                               "虚拟持仓 T 日收益率");
    // Installed after the class object exists, because def_memoised sets a cached_property on the
    // class by name.
    velmora::def_memoised(cls, "portfolio_holding_return_no_leverage",
                          &velmora::portfolio_holding_return_no_leverage, "去杠杆的组合持仓收益率");
    velmora::def_memoised(cls, "shifted_asset_weight_no_leverage", &velmora::shifted_asset_weight_no_leverage,
                          "去杠杆的虚拟持仓权重");
    // Not memoised: every read returns a new copy of the portfolio returns' index, while the
    // memoised benchmark members computed from it keep their first result.
    cls.def_property_readonly("dates", &velmora::dates, "分析日期（组合日收益率的日期，名为 date）");
    velmora::def_memoised(cls, "benchmark_daily_return", &velmora::benchmark_daily_return, "基准日收益率");
    velmora::def_memoised(cls, "benchmark_holding_return", &velmora::benchmark_holding_return,
                          "基准持仓收益率");

    m.def("get_velmora_from_context", &velmora::get_velmora_from_context, py::arg("daily_weights"),
          py::arg("benchmark_info"), py::arg("daily_returns") = py::none(),
          py::arg("special_asset_return") = py::none(), py::arg("leverage_ratio") = py::none(),
          py::arg("is_live") = false, kFromContextDoc);
}
