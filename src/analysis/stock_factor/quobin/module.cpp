// kestrum.analysis.stock_factor.quobin: factor exposures, industry exposures and industry returns
// of stock indexes, computed over their constituents and read through the benchmark database cache.
#include "analysis/common/module.hpp"
#include "analysis/stock_factor/quobin/quobin.hpp"

namespace quobin = kestrum::quobin;

namespace {

// The store of each (factor model, industry mapping) pair: registry key, constructor, collection.
struct StorePair {
    // Name of the StockFactorModel member that construct_store and the module's init both fetch
    // with attr, so it must match that member exactly.
    const char* model;
    // Name of the BarraIndustryMapping member, fetched the same way as model.
    const char* industry_mapping;
    // Key stored with the constructor in store_mapping's value tuple.
    const char* key;
    // Name the constructor is registered under; the init loop reads the function back from the
    // module by this name.
    const char* constructor;
    // Name of the MongoCollections member that coll_name_mapping gives for the pair.
    const char* collection;
};
constexpr StorePair kStores[] = {
    {"V1", "SW2021", "zantor_and_return_sw2021", "_construct_store", "BENCHMARK_FACTOR_SW2021"},
    {"V2", "SW2021", "zantor_and_return_v2_sw2021", "_construct_store_v2", "BENCHMARK_FACTOR_V2_SW2021"},
    {"V1", "CITICS2019", "zantor_and_return_citics2019", "_construct_store_citics2019",
     "BENCHMARK_FACTOR_CITICS2019"},
    {"V2", "CITICS2019", "zantor_and_return_v2_citics2019", "_construct_store_v2_citics2019",
     "BENCHMARK_FACTOR_V2_CITICS2019"},
};

// The index as a template parameter turns each entry into a separate argument-free function that
// m.def can bind.
template <std::size_t I>
py::object construct_store() {
    // The enum types are looked up in the module namespace at each call, so they exist only once
    // the module init has imported them.
    py::object models = quobin::global("StockFactorModel");
    py::object mappings = quobin::global("BarraIndustryMapping");
    return quobin::construct_impl(models.attr(kStores[I].model), mappings.attr(kStores[I].industry_mapping));
}

}  // namespace

PYBIND11_MODULE(quobin, m) {
    const analysis::ModuleSetup setup(m);

    // These imports land in the module namespace, where the implementation reads them by name
    // through quobin::global at call time.
    analysis::import_from(m, "kestrum.analysis.benchmark", {"get_benchmark_weights"});
    analysis::import_from(m, "kestrum.analysis.velmora", {"prepare_virtual_holding"});
    analysis::import_from(m, "kestrum.analysis.stock_factor.zantor", {"factor_equity_daily_attribution"});
    analysis::import_from(m, "kestrum.utils.pandas_util", {"shift1_by_trading_date"});
    analysis::import_from(m, "kestrum.const",
                          {"AssetType", "BenchmarkType", "StockFactorModel", "MongoCollections", "BarraIndustryMapping"});
    analysis::import_from(m, "kestrum.analysis.cache", {"benchmark_cache_factory", "BenchmarkDateSeriesCache"});
    analysis::import_from(m, "kestrum.logger", {"logger"});
    analysis::import_from(m, "kestrum.utils.debug",
                          {"assert_sequence_equal", "is_debug_on", "assert_every_element_equal"});
    const py::object models = m.attr("StockFactorModel"), mappings = m.attr("BarraIndustryMapping");

    // Store constructors and the cache decorator.
    m.def("_construct_impl", &quobin::construct_impl, py::arg("model"), py::arg("industry_mapping"));
    // Registered before the loop below, which fetches each constructor back with
    // m.attr(store.constructor).
    m.def(kStores[0].constructor, &construct_store<0>);
    m.def(kStores[1].constructor, &construct_store<1>);
    m.def(kStores[2].constructor, &construct_store<2>);
    m.def(kStores[3].constructor, &construct_store<3>);
    // Both dicts are keyed by a tuple of the enum members themselves, so a lookup must use the
    // members and not their names.
    py::dict store_mapping, coll_name_mapping;
    for (const StorePair& store : kStores) {
        py::tuple pair = py::make_tuple(models.attr(store.model), mappings.attr(store.industry_mapping));
        store_mapping[pair] = py::make_tuple(store.key, m.attr(store.constructor));
        coll_name_mapping[pair] = m.attr("MongoCollections").attr(store.collection);
    }
    m.attr("store_mapping") = store_mapping;
    m.attr("coll_name_mapping") = coll_name_mapping;
    // dynamic_attr lets Python attach extra attributes to a getter instance.
    py::class_<quobin::CachedIndexFactors>(m, "_CachedIndexFactors", py::dynamic_attr())
        .def("__call__", &quobin::CachedIndexFactors::operator(), py::arg("order_book_id"), py::arg("dates"),
             py::arg("industry_mapping"));
    analysis::unlist(m, "_CachedIndexFactors");
    m.def("mongodb_cache_decorator", &quobin::mongodb_cache_decorator, py::arg("user_func"), py::arg("model"));

    m.def("_get_stock_index_factor_and_rtn_impl", &quobin::get_stock_index_factor_and_rtn_impl,
          py::arg("order_book_id"), py::arg("dates"), py::arg("model"), py::arg("is_live"),
          py::arg("industry_mapping"));

    // The getters: bound forms of the computation, two of them read through the cache.
    py::object partial = py::module_::import("functools").attr("partial");
    py::object impl = m.attr("_get_stock_index_factor_and_rtn_impl");
    py::object v1 = models.attr("V1");
    py::object v2 = models.attr("V2");
    // The partial fixes model and is_live=False and leaves order_book_id, dates and
    // industry_mapping, the same three arguments CachedIndexFactors is called with.
    m.attr("get_stock_index_factor_and_rtn") =
        quobin::mongodb_cache_decorator(partial(impl, "model"_a = v1, "is_live"_a = false), v1);
    m.attr("get_stock_index_factor_and_rtn_v2") =
        quobin::mongodb_cache_decorator(partial(impl, "model"_a = v2, "is_live"_a = false), v2);
    // The live getters bypass mongodb_cache_decorator and call the implementation directly with
    // is_live=True.
    m.attr("get_stock_index_factor_and_rtn_live") = partial(impl, "model"_a = v1, "is_live"_a = true);
    m.attr("get_stock_index_factor_and_rtn_v2_live") = partial(impl, "model"_a = v2, "is_live"_a = true);
}
