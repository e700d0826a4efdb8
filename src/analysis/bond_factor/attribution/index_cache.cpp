// The bond index attribution cache: an index's weighted daily terms and bucket tables, computed
// from its constituent weights and kept in the cache database, one document per index and date.
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

constexpr const char* kLists[] = {"attributions", "sector_weights", "sector_spread_returns"};

py::object bond_client() { return bridge::movarex().attr("bond"); }
const py::module_& cache_module() { return bridge::imported<"kestrum.analysis.cache">(); }

// A date-like as a datetime without time zone, the form the database stores.
py::object plain_datetime(py::handle date) {
    py::object stamp = bridge::pandas().attr("Timestamp")(date);
    if (!stamp.attr("tzinfo").is_none()) stamp = stamp.attr("tz_convert")(py::none());
    return stamp.attr("to_pydatetime")();
}

py::dict date_range_filter(py::handle benchmark, py::handle start, py::handle end) {
    py::dict range;
    range["$gte"] = start;
    range["$lte"] = end;
    py::dict filter;
    filter["order_book_id"] = benchmark;
    filter["date"] = range;
    return filter;
}

// Adds each row of `table` (index levels, then columns, as fields) to the list `list_name` of the
// document of the row's date, creating documents in the order their dates are first met.
void add_rows(py::handle table, const char* list_name, py::list& documents, py::list& days,
              std::unordered_map<std::int64_t, std::size_t>& document_of_day) {
    if (py::len(table) == 0) return;
    py::object index = table.attr("index");
    const std::size_t n_levels = py::len(index.attr("names"));
    const std::size_t date_level = n_levels - 1;
    std::vector<py::object> level_values;
    for (std::size_t level = 0; level < n_levels; ++level) {
        py::object values = n_levels == 1 ? index : index.attr("get_level_values")(level);
        level_values.push_back(level == date_level ? values.attr("to_pydatetime")() : values.attr("to_numpy")("dtype"_a = "object"));
    }
    const bridge::Int64Values day_ns = bridge::nanoseconds(n_levels == 1 ? index : index.attr("get_level_values")(date_level));
    std::vector<py::str> fields;
    for (py::handle name : index.attr("names")) fields.emplace_back(py::str(name));
    for (py::handle column : table.attr("columns")) fields.emplace_back(py::str(column));
    const bridge::FrameValues values(table);
    const core::PanelView cells = values.view();
    const py::str list_key(list_name);
    for (std::size_t row = 0; row < cells.rows; ++row) {
        py::dict fields_of_row;
        for (std::size_t level = 0; level < n_levels; ++level) fields_of_row[fields[level]] = level_values[level][py::int_(row)];
        for (std::size_t k = 0; k < cells.cols; ++k) fields_of_row[fields[n_levels + k]] = py::float_(cells(row, k));
        const std::int64_t day = day_ns.span()[row];
        auto [it, fresh] = document_of_day.try_emplace(day, documents.size());
        if (fresh) {
            documents.append(py::dict());
            days.append(level_values[date_level][py::int_(row)]);
        }
        py::dict document = documents[it->second];
        if (!document.contains(list_key)) document[list_key] = py::list();
        document[list_key].cast<py::list>().append(fields_of_row);
    }
}

// Rows of row documents gathered into columns, in the order field names first occur; a cell a row
// lacks is missing.
class ColumnGatherer {
public:
    void add(py::handle row) {
        if (!PyDict_Check(row.ptr())) throw py::type_error("a stored row must be a document");
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(row.ptr(), &pos, &key, &value)) {
            Column& column = column_of(key);
            column.pad(rows_);
            column.push(value);
        }
        ++rows_;
    }

    // DataFrame of the gathered columns; number columns as floats, `date` as date-times.
    py::object frame() {
        py::dict data;
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            Column& column = columns_[k];
            column.pad(rows_);
            py::object values;
            if (column.numeric) {
                values = bridge::to_array(std::move(column.numbers));
            } else {
                values = bridge::numpy().attr("array")(column.objects, "dtype"_a = "object");
            }
            if (py::str(names_[k]).equal(py::str("date"))) values = bridge::pandas().attr("to_datetime")(values);
            data[names_[k]] = values;
        }
        return bridge::pandas().attr("DataFrame")(data);
    }

    bool empty() const { return rows_ == 0; }

private:
    struct Column {
        bool numeric = true;
        std::vector<double> numbers;
        py::list objects;
        std::size_t size = 0;

        void pad(std::size_t rows) {
            while (size < rows) push(Py_None);
        }
        void push(PyObject* value) {
            if (numeric) {
                if (value == Py_None) {
                    numbers.push_back(core::kMissing);
                } else if (PyFloat_Check(value) || (PyLong_Check(value) && !PyBool_Check(value))) {
                    numbers.push_back(PyFloat_AsDouble(value));
                } else {
                    numeric = false;
                    for (const double number : numbers) objects.append(std::isnan(number) ? py::none() : py::object(py::float_(number)));
                    numbers.clear();
                }
            }
            if (!numeric) objects.append(py::handle(value));
            ++size;
        }
    };

    Column& column_of(PyObject* key) {
        PyObject* found = PyDict_GetItemWithError(position_.ptr(), key);
        if (found != nullptr) return columns_[PyLong_AsSize_t(found)];
        if (PyErr_Occurred()) throw py::error_already_set();
        position_[py::handle(key)] = py::int_(columns_.size());
        names_.append(py::handle(key));
        return columns_.emplace_back();
    }

    py::dict position_;
    py::list names_;
    std::vector<Column> columns_;
    std::size_t rows_ = 0;
};

py::list index_columns() {
    py::list columns;
    columns.append("order_book_id");
    columns.append("date");
    return columns;
}

py::object empty_bond_date_frame() {
    py::list arrays;
    arrays.append(bridge::pandas().attr("Index")(py::list(), "dtype"_a = "object"));
    arrays.append(bridge::pandas().attr("DatetimeIndex")(py::list()));
    return bridge::pandas().attr("DataFrame")(
        "index"_a = bridge::pandas().attr("MultiIndex").attr("from_arrays")(arrays, "names"_a = py::make_tuple("order_book_id", "date")));
}

py::object empty_date_frame() {
    return bridge::pandas().attr("DataFrame")("index"_a = bridge::pandas().attr("DatetimeIndex")(py::list(), "name"_a = "date"));
}

// The rows of a table whose date (its last index level) lies from `first` to `last`.
py::object within(py::handle table, py::handle first, py::handle last) {
    py::object index = table.attr("index");
    py::object dates = py::len(index.attr("names")) == 1 ? index : index.attr("get_level_values")(py::len(index.attr("names")) - 1);
    py::object mask = dates.attr("__ge__")(bridge::pandas().attr("Timestamp")(first)).attr("__and__")(
        dates.attr("__le__")(bridge::pandas().attr("Timestamp")(last)));
    return table.attr("loc")[mask];
}

}  // namespace

py::tuple get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    bridge::require_str(benchmark, "benchmark");
    py::object database = sibling("get_cache_mongo_database")();
    if (database.is_none()) return sibling("calc_bond_index_attributions")(benchmark, start_date, end_date);
    py::object collection =
        database.attr("get_collection")(sibling("MongoCollections").attr("BENCHMARK_BOND_FACTOR"));
    py::object missed = sibling("_find_cache_missed_period")(collection, benchmark, start_date, end_date);
    if (!missed.is_none()) {
        py::object benchmark_start = missed[py::int_(0)], benchmark_end = missed[py::int_(1)];
        py::object clock = sibling("time").attr("time");
        py::object start = clock();
        py::object logger = sibling("analysis_context").attr("logger");
        logger.attr("info")("compute bond index factor: " + text(benchmark) + " at " + text(benchmark_start) + " - " +
                            text(benchmark_end));
        py::tuple computed = sibling("calc_bond_index_attributions")(benchmark, benchmark_start, benchmark_end);
        if (py::len(computed) != 3) throw py::value_error("calc_bond_index_attributions must answer three tables");
        // Only the span's own days are stored: the weights of the last weight date earn on a
        // trading date after it, whose rows of 0.0 would read as computed later.
        py::object return_terms = within(computed[0], benchmark_start, benchmark_end);
        py::object sector_weights = within(computed[1], benchmark_start, benchmark_end);
        py::object sector_spread_returns = within(computed[2], benchmark_start, benchmark_end);
        sibling("save_bond_index_attributions")(collection, benchmark, return_terms, sector_weights,
                                                sector_spread_returns);
        py::object spend = py::module_::import("builtins").attr("round")(clock() - start, 3);
        logger.attr("info")("finish bond index factor: " + text(benchmark_start) + " - " + text(benchmark_end) +
                            ", spend " + text(spend) + " s");
    }
    return sibling("get_index_attributions_from_cache")(collection, benchmark, start_date, end_date);
}

py::object find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                    py::object end_date) {
    bridge::require_str(benchmark, "benchmark");
    py::object start = plain_datetime(start_date), end = plain_datetime(end_date);
    // A document missing one of its lists is no coverage: its date is computed again.
    py::dict filter = date_range_filter(benchmark, start, end);
    for (const char* list : kLists) {
        py::dict exists;
        exists["$exists"] = true;
        filter[list] = exists;
    }
    py::dict projection;
    projection["date"] = 1;
    projection["_id"] = 0;
    py::list stored;
    for (py::handle document : collection.attr("find")(filter, projection)) stored.append(document[py::str("date")]);
    if (py::len(stored) == 0) return py::make_tuple(start, end);
    const py::module_& pd = bridge::pandas();
    py::object dates = pd.attr("to_datetime")(bond_client().attr("get_trading_dates")(start, end));
    py::object misses = dates[dates.attr("isin")(pd.attr("to_datetime")(stored)).attr("__invert__")()];
    if (py::len(misses) == 0) return py::none();
    return py::make_tuple(misses.attr("min")(), misses.attr("max")());
}

py::tuple calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    py::object pre_start = bond_client().attr("get_previous_trading_date")(start_date);
    py::object pre_end = bond_client().attr("get_previous_trading_date")(end_date);
    py::object dates = bridge::pandas().attr("to_datetime")(bond_client().attr("get_trading_dates")(pre_start, pre_end));
    py::object table = sibling("index_weight_data").attr("get_bond_index_weight")(benchmark, dates);
    const std::string message =
        "缺失基准 " + text(benchmark) + " 从 " + text(pre_start) + " 到 " + text(pre_end) + " 的权重数据";
    // The market-data layer answers an index without weights by an empty table as well as by None.
    if (table.is_none() || py::bool_(table.attr("empty"))) bridge::raise_no_data(message);
    py::object daily_weights = table.attr("stack")();
    if (py::len(daily_weights) == 0) bridge::raise_no_data(message);
    daily_weights = daily_weights.attr("reorder_levels")(py::make_tuple("order_book_id", "date"));
    daily_weights.attr("sort_index")("inplace"_a = true);
    py::tuple layer = sibling("daily_holding_factor_attribution")(daily_weights, start_date, end_date);
    return py::make_tuple(layer[0], layer[1], layer[2]);
}

void save_bond_index_attributions(py::object collection, py::object benchmark, py::object return_terms,
                                  py::object sector_weights, py::object sector_spread_returns) {
    bridge::require_str(benchmark, "benchmark");
    bridge::require_frame(return_terms, "return_terms");
    bridge::require_frame(sector_weights, "sector_weights");
    bridge::require_frame(sector_spread_returns, "sector_spread_returns");
    py::list documents, days;
    std::unordered_map<std::int64_t, std::size_t> document_of_day;
    add_rows(return_terms, "attributions", documents, days, document_of_day);
    add_rows(sector_weights, "sector_weights", documents, days, document_of_day);
    add_rows(sector_spread_returns, "sector_spread_returns", documents, days, document_of_day);
    if (py::len(documents) == 0) return;
    py::object to_document = cache_module().attr("to_document");
    py::list converted;
    for (std::size_t i = 0; i < py::len(documents); ++i) {
        py::object document = documents[i];
        document[py::str("order_book_id")] = benchmark;
        document[py::str("date")] = days[i];
        converted.append(to_document(document));
    }
    cache_module().attr("save_documents")(collection, converted);
}

py::tuple get_index_attributions_from_cache(py::object collection, py::object benchmark, py::object start_date,
                                            py::object end_date) {
    bridge::require_str(benchmark, "benchmark");
    py::object start = plain_datetime(start_date), end = plain_datetime(end_date);
    py::dict projection;
    projection["_id"] = 0;
    ColumnGatherer lists[3];
    for (py::handle document : collection.attr("find")(date_range_filter(benchmark, start, end), projection)) {
        for (std::size_t l = 0; l < 3; ++l) {
            if (!document.contains(kLists[l])) continue;
            for (py::handle row : document[py::str(kLists[l])]) lists[l].add(row);
        }
    }
    py::object attributions = lists[0].empty() ? empty_bond_date_frame()
                                               : lists[0].frame().attr("set_index")(index_columns());
    py::object tables[2];
    for (std::size_t l = 1; l < 3; ++l) {
        // A bucket a stored day lacks held no weight that day.
        tables[l - 1] = lists[l].empty() ? empty_date_frame()
                                         : lists[l].frame().attr("set_index")("date").attr("fillna")(0.0);
    }
    return py::make_tuple(attributions, tables[0], tables[1]);
}

}  // namespace kestrum::attribution
