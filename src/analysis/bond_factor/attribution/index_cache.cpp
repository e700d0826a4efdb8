// The bond index attribution cache: an index's weighted daily terms and bucket tables, computed
// from its constituent weights and kept in the cache database, one document per index and date.
#include <string>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"
#include "bridge/services.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

py::object bond_client() { return bridge::movarex().attr("bond"); }
const py::module_& cache_module() { return bridge::imported<"kestrum.analysis.cache">(); }

// A date-like as a datetime without time zone, the form the database stores.
py::object plain_datetime(py::handle date, const char* parameter) {
    return bridge::date_argument(date, parameter).attr("to_pydatetime")();
}

// The stored form of the three tables: a list of rows each, keyed as the tables are indexed; the
// two bucket tables share their columns.
py::object document_shape() {
    const py::module_& cache = cache_module();
    py::object rows = cache.attr("Rows");
    py::dict lists;
    lists["attributions"] = rows(py::make_tuple("order_book_id", "date"));
    lists["sector_weights"] = rows(py::make_tuple("date"));
    lists["sector_spread_returns"] = rows(py::make_tuple("date"), "like"_a = "sector_weights");
    return cache.attr("DocumentShape")("lists"_a = lists);
}

// The rows of a table whose date (its last index level) lies from `first` to `last`.
py::object within(py::handle table, py::handle first, py::handle last) {
    py::object index = table.attr("index");
    py::object dates = py::len(index.attr("names")) == 1 ? index : index.attr("get_level_values")(py::len(index.attr("names")) - 1);
    py::object mask = dates.attr("__ge__")(bridge::pandas().attr("Timestamp")(first)).attr("__and__")(
        dates.attr("__le__")(bridge::pandas().attr("Timestamp")(last)));
    return table.attr("loc")[mask];
}

// The tables without the buckets that hold no weight and earn no spread on any day from `first` to
// `last`. A span stored earlier keeps every bucket of its own days, so a narrower window read back
// would otherwise show buckets that its own computation never has.
py::tuple without_empty_buckets(py::tuple tables, py::handle first, py::handle last) {
    if (py::len(tables) != 3) throw py::value_error("the bond index attributions must be three tables");
    py::object weights = tables[1], spreads = tables[2];
    const auto unused = [&](py::handle table) {
        py::object cells = within(table, first, last).attr("fillna")(0.0);
        return table.attr("columns")[cells.attr("ne")(0.0).attr("any")().attr("__invert__")().attr("to_numpy")()];
    };
    py::object empty = unused(weights).attr("intersection")(unused(spreads));
    if (py::len(empty) == 0) return tables;
    return py::make_tuple(tables[0], weights.attr("drop")("columns"_a = empty),
                          spreads.attr("drop")("columns"_a = empty));
}

}  // namespace

py::tuple get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    bridge::require_str(benchmark, "benchmark");
    start_date = bridge::date_argument(start_date, "start_date");
    end_date = bridge::date_argument(end_date, "end_date");
    py::object database = global("get_cache_mongo_database")();
    if (database.is_none())
        return without_empty_buckets(global("calc_bond_index_attributions")(benchmark, start_date, end_date),
                                     start_date, end_date);
    py::object collection =
        database.attr("get_collection")(global("MongoCollections").attr("BENCHMARK_BOND_FACTOR"));
    py::object missed = global("_find_cache_missed_period")(collection, benchmark, start_date, end_date);
    if (!missed.is_none()) {
        py::object benchmark_start = missed[py::int_(0)], benchmark_end = missed[py::int_(1)];
        py::object clock = global("time").attr("time");
        py::object start = clock();
        py::object logger = global("analysis_context").attr("logger");
        logger.attr("info")("compute bond index factor: " + text_of(benchmark) + " at " + text_of(benchmark_start) + " - " +
                            text_of(benchmark_end));
        py::tuple computed = global("calc_bond_index_attributions")(benchmark, benchmark_start, benchmark_end);
        if (py::len(computed) != 3) throw py::value_error("calc_bond_index_attributions must answer three tables");
        // Only the span's own days are stored: the weights of the last weight date earn on a
        // trading date after it, whose rows of 0.0 would read as computed later.
        py::object return_terms = within(computed[0], benchmark_start, benchmark_end);
        py::object sector_weights = within(computed[1], benchmark_start, benchmark_end);
        py::object sector_spread_returns = within(computed[2], benchmark_start, benchmark_end);
        global("save_bond_index_attributions")(collection, benchmark, return_terms, sector_weights,
                                               sector_spread_returns);
        py::object spend = bridge::builtins().attr("round")(clock() - start, 3);
        logger.attr("info")("finish bond index factor: " + text_of(benchmark_start) + " - " + text_of(benchmark_end) +
                            ", spend " + text_of(spend) + " s");
    }
    py::tuple stored = global("get_index_attributions_from_cache")(collection, benchmark, start_date, end_date);
    return without_empty_buckets(stored, start_date, end_date);
}

py::object find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                    py::object end_date) {
    bridge::require_str(benchmark, "benchmark");
    py::object start = plain_datetime(start_date, "start_date"), end = plain_datetime(end_date, "end_date");
    py::list stored = cache_module().attr("stored_dates")(collection, benchmark, start, end, document_shape());
    if (py::len(stored) == 0) return py::make_tuple(start, end);
    const py::module_& pd = bridge::pandas();
    py::object dates = pd.attr("to_datetime")(bond_client().attr("get_trading_dates")(start, end));
    py::object misses = dates[dates.attr("isin")(pd.attr("to_datetime")(stored)).attr("__invert__")()];
    if (py::len(misses) == 0) return py::none();
    return py::make_tuple(misses.attr("min")(), misses.attr("max")());
}

py::tuple calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date) {
    start_date = bridge::date_argument(start_date, "start_date");
    end_date = bridge::date_argument(end_date, "end_date");
    py::object pre_start = bond_client().attr("get_previous_trading_date")(start_date);
    py::object pre_end = bond_client().attr("get_previous_trading_date")(end_date);
    py::object dates = bridge::pandas().attr("to_datetime")(bond_client().attr("get_trading_dates")(pre_start, pre_end));
    py::object table = global("index_weight_data").attr("get_bond_index_weight")(benchmark, dates);
    const std::string message =
        "缺失基准 " + text_of(benchmark) + " 从 " + text_of(pre_start) + " 到 " + text_of(pre_end) + " 的权重数据";
    // The market-data layer answers an index without weights by an empty table as well as by None.
    if (table.is_none() || py::bool_(table.attr("empty"))) bridge::raise_no_data(message);
    py::object daily_weights = table.attr("stack")();
    if (py::len(daily_weights) == 0) bridge::raise_no_data(message);
    daily_weights = daily_weights.attr("reorder_levels")(py::make_tuple("order_book_id", "date"));
    daily_weights.attr("sort_index")("inplace"_a = true);
    py::tuple layer = global("daily_holding_factor_attribution")(daily_weights, start_date, end_date);
    return py::make_tuple(layer[0], layer[1], layer[2]);
}

void save_bond_index_attributions(py::object collection, py::object benchmark, py::object return_terms,
                                  py::object sector_weights, py::object sector_spread_returns) {
    bridge::require_str(benchmark, "benchmark");
    bridge::require_frame(return_terms, "return_terms");
    bridge::require_frame(sector_weights, "sector_weights");
    bridge::require_frame(sector_spread_returns, "sector_spread_returns");
    py::dict tables;
    tables["attributions"] = return_terms;
    tables["sector_weights"] = sector_weights;
    tables["sector_spread_returns"] = sector_spread_returns;
    cache_module().attr("save_rows")(collection, benchmark, tables);
}

py::tuple get_index_attributions_from_cache(py::object collection, py::object benchmark, py::object start_date,
                                            py::object end_date) {
    bridge::require_str(benchmark, "benchmark");
    py::list tables = cache_module().attr("read_rows")(collection, benchmark, plain_datetime(start_date, "start_date"),
                                                       plain_datetime(end_date, "end_date"), document_shape());
    // A bucket a stored day lacks held no weight that day.
    return py::make_tuple(tables[0], tables[1].attr("fillna")(0.0), tables[2].attr("fillna")(0.0));
}

}  // namespace kestrum::attribution
