// The read-through database cache of stock-index factor data: one stored document per index and
// date, in a store per (factor model, industry mapping).
#include <cmath>
#include <string>
#include <vector>

#include "analysis/stock_factor/quobin/quobin.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "core/panel.hpp"

namespace kestrum::quobin {

using namespace pybind11::literals;

namespace {

// Label of the data reported missing when a computed table lacks a missed date.
constexpr const char* kMissingFactorData = "因子暴露度数据";

// The three stored arrays: document field, element key of the name, computed table.
struct Array {
    const char* field;
    const char* name_key;
};
constexpr Array kIndustry{"industry", "factor"};
constexpr Array kReturns{"returns", "industry"};
constexpr Array kFactors{"factors", "factor"};

template <typename... Args>
void log_info(const char* format, Args&&... args) {
    // The arguments go to logger.info as %-style arguments, so the logger does the formatting.
    global("logger").attr("info")(format, std::forward<Args>(args)...);
}

py::object first(py::handle values) { return values[py::int_(0)]; }
py::object last(py::handle values) { return values[py::int_(-1)]; }

// A table with one row per date: the last one where a date repeats, as a later row replaces the
// document of an earlier one.
py::object last_row_per_date(py::object table) {
    py::object index = table.attr("index");
    if (index.attr("is_unique").cast<bool>()) return table;
    // duplicated(keep='last') marks every repeat except the last, and its inverse keeps the last
    // one; an index d1, d1, d2 keeps rows 1 and 2.
    return table.attr("loc")[index.attr("duplicated")("keep"_a = "last").attr("__invert__")()];
}

// One element per column of the given row, in column order.
py::list array_elements(const Array& array, const py::list& names, const core::PanelView& cells, std::size_t row) {
    py::list elements;
    for (std::size_t k = 0; k < cells.cols; ++k) {
        py::dict element;
        element[array.name_key] = names[k];
        element["value"] = py::float_(cells(row, k));
        elements.append(std::move(element));
    }
    return elements;
}

// One document per missed date, ascending. A document lacking one of its arrays would make every
// later read of its date fail, so every missed date must be in all three tables: MissingData
// naming the index and the dates that are not, before anything is saved.
py::list index_factor_documents(py::handle order_book_id, py::handle miss_dates, py::object factors,
                                py::object industry, py::object returns) {
    // Repeated missed dates collapse to one, so each date gets exactly one document.
    py::object missed = bridge::pandas().attr("DatetimeIndex")(miss_dates).attr("unique")().attr("sort_values")();
    const std::size_t n = py::len(missed);
    industry = last_row_per_date(industry);
    returns = last_row_per_date(returns);
    factors = last_row_per_date(factors);
    // A negative position means the table has no row for that missed date.
    const std::vector<std::int64_t> industry_rows = bridge::positions_in(industry.attr("index"), missed);
    const std::vector<std::int64_t> return_rows = bridge::positions_in(returns.attr("index"), missed);
    const std::vector<std::int64_t> factor_rows = bridge::positions_in(factors.attr("index"), missed);
    py::list uncovered;
    for (std::size_t i = 0; i < n; ++i)
        if (industry_rows[i] < 0 || return_rows[i] < 0 || factor_rows[i] < 0) uncovered.append(missed[py::int_(i)]);
    // Raised before any document is built, so a partial computation saves nothing.
    if (!uncovered.empty()) bridge::raise_missing_data(kMissingFactorData, order_book_id, uncovered);

    const bridge::FrameValues industry_cells(industry), return_cells(returns), factor_cells(factors);
    const py::list industry_names = industry.attr("columns").attr("tolist")();
    const py::list return_names = returns.attr("columns").attr("tolist")();
    const py::list factor_names = factors.attr("columns").attr("tolist")();
    // Python datetimes, which is the form the documents carry into the store.
    py::object dates = missed.attr("to_pydatetime")();
    py::list documents;
    for (std::size_t i = 0; i < n; ++i) {
        py::dict doc;
        doc["date"] = dates[py::int_(i)];
        doc["order_book_id"] = order_book_id;
        // The row positions are non-negative here, since any uncovered date raised above.
        doc[kIndustry.field] = array_elements(kIndustry, industry_names, industry_cells.view(),
                                              static_cast<std::size_t>(industry_rows[i]));
        doc[kReturns.field] = array_elements(kReturns, return_names, return_cells.view(),
                                             static_cast<std::size_t>(return_rows[i]));
        doc[kFactors.field] = array_elements(kFactors, factor_names, factor_cells.view(),
                                             static_cast<std::size_t>(factor_rows[i]));
        documents.append(std::move(doc));
    }
    return documents;
}

// One stored array of every document as a table of dates by names (ascending both), its column
// axis named after the element key that holds the names.
py::object pivot(const py::list& documents, const Array& array) {
    // Every element becomes one long row of date, name and value, and pivot spreads the names into
    // sorted columns over sorted dates; a name repeated within one document's array makes pivot
    // raise.
    py::list dates, names;
    std::vector<double> values;
    for (py::handle doc : documents) {
        py::object date = doc[py::str("date")];
        py::object elements = doc[py::str(array.field)];
        for (py::handle element : elements) {
            dates.append(date);
            names.append(element[py::str(array.name_key)]);
            py::object value = element[py::str("value")];
            // The store keeps a missing value as null.
            values.push_back(value.is_none() ? core::kMissing : value.cast<double>());
        }
    }
    py::dict columns;
    // to_datetime gives the date index that is later compared with the requested dates.
    columns["date"] = bridge::pandas().attr("to_datetime")(dates);
    columns[array.name_key] = names;
    columns["value"] = bridge::to_array(std::move(values));
    return bridge::pandas().attr("DataFrame")(columns).attr("pivot")(
        "index"_a = "date", "columns"_a = array.name_key, "values"_a = "value");
}

py::tuple as_three_tables(py::handle computed) {
    // Any iterable result is accepted, and PySequence_Tuple raises for one that is not iterable.
    py::object items = py::reinterpret_steal<py::object>(PySequence_Tuple(computed.ptr()));
    if (!items) throw py::error_already_set();
    // Anything other than exactly three tables fails before the store is touched.
    if (py::len(items) != 3)
        throw py::value_error("a stock-index factor computation returns three tables, got " +
                              std::to_string(py::len(items)));
    return py::reinterpret_borrow<py::tuple>(items);
}

}  // namespace

// With the cache disabled, the user function computes the whole period directly. Otherwise only
// the dates the store reports missing are computed and saved, and the whole period is then read
// back from the store, so cached and fresh dates come out in the same shape.
py::object CachedIndexFactors::operator()(py::object order_book_id, py::object dates,
                                          py::object industry_mapping) const {
    bridge::require_str(order_book_id, "order_book_id");
    bridge::require_str(industry_mapping, "industry_mapping");
    const py::module_& m = bridge::this_module();
    py::object factory = m.attr("benchmark_cache_factory");
    // cache_enabled is read at each call, so switching it takes effect without rebuilding the
    // wrapper.
    if (!py::bool_(factory.attr("cache_enabled")))
        return user_func(order_book_id, dates, "industry_mapping"_a = industry_mapping);

    py::tuple entry = m.attr("store_mapping")[py::make_tuple(model, industry_mapping)];
    // setdefault keeps the first store registered under entry[0], and later calls with that key
    // reuse it.
    py::object store = factory.attr("setdefault")(entry[0], entry[1]);
    log_info("read mongodb benchmark cache %s", store);
    // A None answer skips computing; otherwise only these dates go to the user function.
    py::object miss_dates = store.attr("missed_period")(order_book_id, dates);
    if (!miss_dates.is_none()) {
        log_info("start compute benchmark(%s) stock factor exposure %s, %s", order_book_id, first(miss_dates),
                 last(miss_dates));
        py::tuple computed =
            as_three_tables(user_func(order_book_id, miss_dates, "industry_mapping"_a = industry_mapping));
        // The tables arrive as factors, industry, returns, the same order the returned tuple
        // keeps.
        py::list documents = index_factor_documents(order_book_id, miss_dates, computed[0], computed[1], computed[2]);
        store.attr("multi_save")(documents);
        log_info("finish benchmark(%s) factor exposure: input=%s, %s, output=%s, %s", order_book_id,
                 first(miss_dates), last(miss_dates), first(documents)["date"], last(documents)["date"]);
    }

    const py::list stored(store.attr("get_period_data")(order_book_id, dates));
    // The two exposure tables carry their last stored value into gaps, while a missing industry
    // return counts as 0.
    py::object industry = pivot(stored, kIndustry).attr("ffill")();
    py::object returns = pivot(stored, kReturns).attr("fillna")(0.0);
    py::object factors = pivot(stored, kFactors).attr("ffill")();
    for (const py::object& table : {factors, industry, returns})
        m.attr("assert_sequence_equal")(table.attr("index"), dates, "check_type"_a = false);
    return py::make_tuple(factors, industry, returns);
}

// Wraps user_func in a CachedIndexFactors callable that carries a function's name, qualified name
// and annotations, signed by bridge::sign_callable.
py::object mongodb_cache_decorator(py::object user_func, py::object model) {
    bridge::require_str(model, "model");
    py::object wrapper = py::cast(CachedIndexFactors{std::move(user_func), std::move(model)});
    wrapper.attr("__name__") = "wrapper";
    wrapper.attr("__qualname__") = "mongodb_cache_decorator.<locals>.wrapper";
    wrapper.attr("__annotations__") =
        py::dict("order_book_id"_a = "str", "industry_mapping"_a = "str",
                 "return"_a = "Tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame]");
    bridge::sign_callable(wrapper);
    return wrapper;
}

py::object construct_impl(py::object model, py::object industry_mapping) {
    bridge::require_str(model, "model");
    bridge::require_str(industry_mapping, "industry_mapping");
    const py::module_& m = bridge::this_module();
    py::object collection = m.attr("coll_name_mapping")[py::make_tuple(model, industry_mapping)];
    // The store reads only the date and the three arrays of each document, leaving out _id.
    py::dict projection("_id"_a = 0, "date"_a = 1, "returns"_a = 1, "factors"_a = 1, "industry"_a = 1);
    return m.attr("BenchmarkDateSeriesCache")(collection, projection);
}

}  // namespace kestrum::quobin
