// kestrum.analysis.classification: label tables, per-instrument lookups and per-category panels.
#include "analysis/classification/lookups.hpp"
#include "analysis/classification/panels.hpp"
#include "analysis/common/module.hpp"

namespace classification = kestrum::classification;

namespace {

constexpr const char* kAssetCnNameDoc = R"(资产类型的中文名称

:param asset_type: AssetType
:return: 中文名称
)";

constexpr const char* kTransactionTypeDoc = R"(资产类型对应的交易类型

:param asset_type: AssetType
:return: TransactionType 中的标签, 无对应时为 "其他"
)";

constexpr const char* kAssetClassDoc = R"(标的的资产类别

:param asset_type: AssetType
:param order_book_id: 标的代码
:return: AssetClass 中的标签, 无法归类时为 "其他"
)";

constexpr const char* kNationDoc = R"(股票的国民经济行业

:param order_book_ids: 标的代码列表
:return: {order_book_id: 行业}, 非股票或未知标的为 "其他"
)";

constexpr const char* kFuturesDoc = R"(期货合约的品种

:param order_book_ids: 标的代码列表
:return: {order_book_id: 品种}, 非期货或未知标的为 "其他"
)";

constexpr const char* kBondSectorDoc = R"(债券的行业分类

:param order_book_ids: 债券代码列表
:param level: 1 为一级行业, 其他为二级行业 (缺失时取一级行业)
:return: {order_book_id: 行业}, 无信息的债券为 "其他"
)";

constexpr const char* kAssetTypeDoc = R"(按资产类型汇总持仓的权重与收益率

:param shift_daily_weights: 持仓权重, index=['date', 'order_book_id', 'asset_type']
:param daily_returns: 持仓收益率, index 同上
:param concerned_dates: 关注的日期
:return: (各资产类型权重, 各资产类型收益率), index=date, columns=industry
)";

constexpr const char* kTransactionTypeClassDoc = R"(按交易类型汇总持仓的权重与收益率

:param indv_day_weights: 持仓权重, index=['date', 'order_book_id', 'asset_type']
:param indv_day_returns: 持仓收益率, index 同上
:param concerned_dates: 关注的日期
:return: (各交易类型权重, 各交易类型收益率), index=date, columns=industry
)";

constexpr const char* kIndustryDoc = R"(按行业分类标准汇总持仓的权重与收益率

:param indv_day_weights: 标的权重, index=['date', 'order_book_id', 'asset_type']
:param indv_day_returns: 标的收益, index=['date', 'order_book_id', 'asset_type']
:param concerned_dates: 关注的日期
:param standard: sws | citcs
:return: 标的行业收益暴露度, 标的行业收益, index=date, columns=industry
)";

}  // namespace

PYBIND11_MODULE(classification, m) {
    const analysis::ModuleSetup setup(m);

    analysis::import_from(m, "functools", {"partial"});
    analysis::import_from(m, "collections", {"defaultdict"});
    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "movarex", "movarex");
    analysis::import_from(m, "kestrum.const", {"AssetType", "BrinsonStandard"});
    analysis::import_from(m, "kestrum.marketdata", {"calendar_data", "industry_data"});
    analysis::import_from(m, "kestrum.exceptions", {"MissingData"});

    const classification::Tables& tables = classification::tables();
    m.attr("INDUSTRY_DEFAULT") = tables.industry_default;
    m.attr("TransactionType") = tables.transaction_type;
    m.attr("AssetClass") = tables.asset_class;
    m.attr("ASSET_TRANSACTION_TYPE_MAP") = tables.asset_transaction_type_map;
    m.attr("ASSET_CLASS_MAP") = tables.asset_class_map;
    m.attr("FutureProductType") = tables.future_product_type;
    m.attr("FundType") = tables.fund_type;
    m.attr("FUTURE_PRODUCT_ASSET_CLASS_MAP") = tables.future_product_asset_class_map;
    m.attr("FUND_TYPE_ASSET_CLASS_MAP") = tables.fund_type_asset_class_map;

    m.def("get_asset_cn_name", &classification::get_asset_cn_name, py::arg("asset_type"),
          kAssetCnNameDoc);
    m.def("asset_type_2_transaction_type", &classification::asset_type_2_transaction_type,
          py::arg("asset_type"), kTransactionTypeDoc);
    m.def("get_asset_class", &classification::get_asset_class, py::arg("asset_type"),
          py::arg("order_book_id"), kAssetClassDoc);
    m.def("get_industry_for_nation", &classification::get_industry_for_nation,
          py::arg("order_book_ids"), kNationDoc);
    m.def("get_industry_for_futures", &classification::get_industry_for_futures,
          py::arg("order_book_ids"), kFuturesDoc);
    m.def("get_bond_sector", &classification::get_bond_sector, py::arg("order_book_ids"),
          py::arg("level") = 1, kBondSectorDoc);
    m.def("classify_by_asset_type", &classification::classify_by_asset_type,
          py::arg("shift_daily_weights"), py::arg("daily_returns"), py::arg("concerned_dates"),
          kAssetTypeDoc);
    m.def("classify_by_transaction_type", &classification::classify_by_transaction_type,
          py::arg("indv_day_weights"), py::arg("indv_day_returns"), py::arg("concerned_dates"),
          kTransactionTypeClassDoc);
    m.def("classify_by_industry", &classification::classify_by_industry, py::arg("indv_day_weights"),
          py::arg("indv_day_returns"), py::arg("concerned_dates"), py::arg("standard"), kIndustryDoc);

    // The steps the classification is made of, private to the module.
    m.def("_compute", &classification::compute_one_type, py::arg("holding_weights"), py::arg("holding_returns"),
          py::arg("asset_type"));
    m.def("_class_by_asset_type", &classification::classify_asset_types, py::arg("shift_daily_weights"),
          py::arg("daily_returns"), py::arg("assets"), py::arg("asset_type_getter"));
    m.def("_try_fill_cash", &classification::fill_cash_columns, py::arg("indv_day_weights"),
          py::arg("indv_day_returns"), py::arg("industry_weights"), py::arg("industry_returns"));
    m.def("_get_industry_for_nation", &classification::industry_for_nation, py::arg("order_book_id"));
    m.def("_get_industry_for_futures", &classification::industry_for_futures, py::arg("order_book_id"));
    m.def("_stock_industry", &classification::classify_stock_industry, py::arg("indv_day_weights"),
          py::arg("indv_day_returns"), py::arg("concerned_dates"), py::arg("standard"));
    m.def("_asset_class_industry", &classification::classify_asset_class, py::arg("weights"), py::arg("returns"),
          py::arg("dates"));
    m.def("_industry_from_instruments", &classification::classify_by_instrument, py::arg("weights"),
          py::arg("returns"), py::arg("dates"), py::arg("asset_type"), py::arg("class_fn"));
}
