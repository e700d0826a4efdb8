// Read-through database cache of index holding returns.
#include <utility>

#include <pybind11/pybind11.h>

#include "analysis/benchmark/benchmark.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"

namespace kestrum::benchmark {

namespace {

// Key under which benchmark_cache_factory holds this store.
constexpr const char* kStoreKey = "index_holding_returns";

// Reads the module's logger global on each call and leaves the %s formatting to it.
void log_info(const char* format, const py::tuple& args) {
    global("logger").attr("info")(format, *args);
}

// One document per computed date, in the order of the computed series.
py::list holding_return_documents(py::handle order_book_id, py::handle returns) {
    py::object dates = returns.attr("index").attr("to_pydatetime")();
    const bridge::SeriesValues values(returns, "computed holding returns");
    values.require_length(py::len(dates));
    const auto span = values.span();
    py::list documents;
    for (std::size_t i = 0; i < span.size(); ++i) {
        documents.append(py::dict("date"_a = dates[py::int_(i)], "return"_a = span[i],
                                  "order_book_id"_a = order_book_id));
    }
    return documents;
}

}  // namespace

// The projection drops _id and keeps date and return, the only columns the wrapper's read-back
// frame expects.
py::object construct_cache() {
    py::object collection =
        global("MongoCollections").attr("BENCHMARK_HOLDING_RETURNS");
    py::dict projection("_id"_a = 0, "date"_a = 1, "return"_a = 1);
    return global("BenchmarkDateSeriesCache")(collection, projection);
}

py::object CachedHoldingReturn::operator()(py::object order_book_id, py::object dates) const {
    bridge::require_str(order_book_id, "order_book_id");
    // Every lookup goes through the module's globals, so a swapped factory, store builder or
    // calendar takes effect on the next call.
    py::object factory = global("benchmark_cache_factory");
    if (!py::bool_(factory.attr("cache_enabled"))) return user_func(order_book_id, dates);

    py::object store = factory.attr("setdefault")(
        kStoreKey, global("_construct_cache"));
    log_info("read mongodb benchmark cache %s", py::make_tuple(store));
    py::object miss_dates = store.attr("missed_period")(order_book_id, dates);
    if (!miss_dates.is_none()) {
        log_info("start compute benchmark(%s) holding returns %s, %s",
                 py::make_tuple(order_book_id, first(miss_dates), last(miss_dates)));
        // A span that starts or ends on a closed day takes in the trading day around it.
        if (!py::bool_(movarex().attr("is_trading_date")(first(miss_dates)))) {
            // insert and append are list methods, so missed_period must return a mutable list; a
            // closed first day gets the previous trading day put in front.
            miss_dates.attr("insert")(0, bridge::pandas().attr("Timestamp")(
                                             movarex().attr("get_previous_trading_date")(first(miss_dates))));
        }
        if (!py::bool_(movarex().attr("is_trading_date")(last(miss_dates)))) {
            miss_dates.attr("append")(bridge::pandas().attr("Timestamp")(
                movarex().attr("get_next_trading_date")(last(miss_dates))));
        }
        // Only the widened missed dates are computed and saved.
        py::object returns = user_func(order_book_id, miss_dates);
        py::list documents = holding_return_documents(order_book_id, returns);
        // The store replaces a document of the same index and date, so repeated misses of the
        // same dates never leave duplicates.
        store.attr("multi_save")(documents);
        py::object first_saved = py::none(), last_saved = py::none();
        // An empty result logs None bounds rather than indexing an empty list.
        if (!documents.empty()) {
            first_saved = first(documents)["date"];
            last_saved = last(documents)["date"];
        }
        log_info("finish benchmark(%s) holding-return: input=%s, %s, output=%s, %s",
                 py::make_tuple(order_book_id, first(miss_dates), last(miss_dates), first_saved,
                                last_saved));
    }
    // The answer always comes from the store, covering old and newly saved documents alike.
    py::object stored = store.attr("get_period_data")(order_book_id, dates);
    py::object frame = bridge::pandas().attr("DataFrame")(py::list(stored));
    // Floats even when every stored value is null, which would otherwise read back as None.
    py::object returns =
        frame.attr("set_index")("date")["return"].attr("astype")("float64").attr("sort_index")();
    // A requested date still absent from the store makes this check fail.
    global("assert_sequence_equal")(returns.attr("index"), dates, "check_type"_a = false);
    return returns;
}

py::object mongodb_cache_decorator(py::object user_func) {
    py::object wrapper = py::cast(CachedHoldingReturn{std::move(user_func)});
    wrapper.attr("__name__") = "wrapper";
    wrapper.attr("__qualname__") = "mongodb_cache_decorator.<locals>.wrapper";
    wrapper.attr("__annotations__") = py::dict("order_book_id"_a = "str", "return"_a = "pd.Series");
    // bridge::sign_callable runs after the name and annotation attributes are set.
    bridge::sign_callable(wrapper);
    return wrapper;
}

}  // namespace kestrum::benchmark
