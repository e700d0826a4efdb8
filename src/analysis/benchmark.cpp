// kestrum.analysis.benchmark: index and benchmark daily returns, weights, holding returns, and the
// read-through database cache of index holding returns.
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/errors.hpp"
#include "bridge/index_levels.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/index_returns.hpp"
#include "core/panel_ops.hpp"

namespace py = pybind11;
namespace bridge = kestrum::bridge;
namespace core = kestrum::core;
using namespace pybind11::literals;
using bridge::imported;
using bridge::imported_attr;

namespace {

// Market-data services are read per call: an application or a test may swap the active market
// or the functions themselves.
const py::module_& instruments_data() { return imported<"kestrum.marketdata.instruments_data">(); }
const py::module_& calendar_data() { return imported<"kestrum.marketdata.calendar_data">(); }
const py::module_& index_weight_data() { return imported<"kestrum.marketdata.index_weight_data">(); }
const py::module_& daily_return_data() { return imported<"kestrum.marketdata.daily_return_data">(); }
const py::module_& pandas_util() { return imported<"kestrum.utils.pandas_util">(); }
// Source of the yield curve, interbank offered rates, bond index valuations and the trading
// calendar the cache wrapper uses.
const py::module_& movarex() { return imported<"movarex">(); }

// BenchmarkType, whose attributes is_type compares against; AssetType below supplies the third
// level of the weight index.
const py::object& benchmark_types() { return imported_attr<"kestrum.const", "BenchmarkType">(); }
const py::object& asset_types() { return imported_attr<"kestrum.const", "AssetType">(); }

// Python equality against BenchmarkType.<member>, fetched on each call, so a benchmark_type
// matches whatever that attribute compares equal to.
bool is_type(py::handle benchmark_type, const char* member) {
    return benchmark_type.equal(benchmark_types().attr(member));
}

// The service's answer is taken by truthiness; it selects valuation-based returns and the bond
// weight and return getters over the equity ones.
bool maybe_bond_index(py::handle order_book_id) {
    return py::bool_(instruments_data().attr("maybe_bond_index")(order_book_id));
}

// Positional access with Python ints 0 and -1, so a DatetimeIndex or a list both work; an empty
// sequence raises IndexError.
py::object first(py::handle dates) { return dates[py::int_(0)]; }
py::object last(py::handle dates) { return dates[py::int_(-1)]; }

// Without `as_float` the series takes the value's own dtype: an integer cash detail stays integer.
py::object constant_series(py::handle value, py::handle dates, const char* name, bool as_float) {
    py::object dtype = as_float ? imported_attr<"builtins", "float">() : py::object(py::none());
    // A scalar value is broadcast to one entry per date, and `dates` as given becomes the index.
    return bridge::pandas().attr("Series")(value, "index"_a = dates, "name"_a = name, "dtype"_a = dtype);
}

// Renames the object passed in rather than a copy, then hands that same object back.
py::object named(py::object series, const char* name) {
    series.attr("name") = name;
    return series;
}

// ---------------------------------------------------------------------------------------------
// Index and yield daily returns

py::object bond_index_returns(py::handle order_book_id, py::handle dates) {
    // The bank-calendar trading day before the first date supplies the base price for the first
    // day's return.
    py::object pre_date = calendar_data().attr("get_bank_previous_trading_date")(first(dates));
    // Valuations run from that base day to the last requested date, so every requested day can
    // find an earlier price.
    py::object valuations = movarex().attr("bond").attr("get_index_valuation")(
        order_book_id, "start_date"_a = pre_date, "end_date"_a = last(dates));
    // No valuations at all gives a float zero return on every date.
    if (valuations.is_none()) return constant_series(py::float_(0.0), dates, "return", true);

    // This index's rows of the valuation table, then its end-of-day price column; the row labels
    // left are read as the valuation dates.
    py::object prices = valuations.attr("loc")[order_book_id]["price_eod"];
    // Prices and their dates are read as separate arrays, so the length check makes them pair one
    // to one before core sees them.
    const bridge::SeriesValues price_values(prices, "index valuations");
    const bridge::Int64Values valued_on = bridge::nanoseconds(prices.attr("index"));
    price_values.require_length(valued_on.size());
    // The output is indexed by the normalized form of `dates`, and core produces one return per
    // entry of `days`.
    py::object index = bridge::date_index(dates);
    const bridge::Int64Values days = bridge::nanoseconds(index);
    // core::valuation_returns receives valuation times, prices, the base day and the requested
    // days, all as nanosecond timestamps.
    std::vector<double> returns = core::valuation_returns(
        valued_on.span(), price_values.span(), bridge::nanoseconds_of(pre_date), days.span());
    return bridge::make_series(std::move(returns), index, py::str("return"));
}

// Three routes: a bond index is priced from valuations; other bonds use the bond daily returns;
// everything else uses equity daily returns.
py::object get_index_returns(py::object benchmark_detail, py::object dates) {
    if (maybe_bond_index(benchmark_detail)) return bond_index_returns(benchmark_detail, dates);
    const char* getter = py::bool_(instruments_data().attr("maybe_bond")(benchmark_detail))
                             ? "get_bond_daily_returns"
                             : "get_equity_daily_returns";
    // The return getters take a list of identifiers and return a table with one column per
    // identifier, so the single id goes in a list and its column comes back out.
    py::list one_identifier;
    one_identifier.append(benchmark_detail);
    py::object table = daily_return_data().attr(getter)(one_identifier, dates);
    // The selected column is renamed in place to "return".
    return named(table[benchmark_detail], "return");
}

py::object get_yield_daily_returns(py::object benchmark_detail, py::object dates) {
    py::object annual;
    // A detail beginning with YIELD names a yield-curve tenor; any other detail is taken as an
    // interbank offered rate code.
    if (py::bool_(benchmark_detail.attr("startswith")("YIELD"))) {
        // Drops the five-character prefix: YIELD3M gives tenor 3M, which both requests the curve
        // and selects its column.
        py::object tenor = benchmark_detail[py::slice(5, {}, {})];
        annual = movarex().attr("get_yield_curve")(first(dates), last(dates), "tenor"_a = tenor)[tenor];
    } else {
        annual = movarex().attr("bond").attr("get_interbank_offered_rate")(benchmark_detail, first(dates),
                                                                           last(dates));
        // A rate with no data gives float zeros named "returns", unlike the "return" of the other
        // paths here, as the docstring records.
        if (annual.is_none()) return constant_series(py::float_(0.0), dates, "returns", true);
    }
    // Aligns the annual series to `dates` via pandas_util.maybe_reindex; the index that comes
    // back, not `dates`, indexes the output.
    py::object on_dates = pandas_util().attr("maybe_reindex")(annual, dates);
    const bridge::SeriesValues values(on_dates, "annual rates");
    // core converts the annual rates value by value, keeping the order of on_dates.
    return bridge::make_series(core::daily_returns_from_annual(values.span()), on_dates.attr("index"),
                               py::str("return"));
}

// ---------------------------------------------------------------------------------------------
// Index weights and holding returns

py::object get_index_weights(py::object order_book_id, py::object dates) {
    // Rejects a non-str id before any service is called.
    bridge::require_str(order_book_id, "order_book_id");
    const bool bond = maybe_bond_index(order_book_id);
    // The weight table has one row label per date and one column per constituent; bond and stock
    // indexes use different getters.
    py::object table = index_weight_data().attr(bond ? "get_bond_index_weight" : "get_stock_index_weight")(
        order_book_id, dates);
    // Every cell of the result carries this one asset type, BOND or STOCK, matching the getter
    // chosen.
    py::object asset_type = asset_types().attr(bond ? "BOND" : "STOCK");

    // Parallel vectors of row positions, column positions and values for the cells
    // core::present_cells keeps from the table.
    core::Cells cells;
    {
        // The braces end the FrameValues view as soon as its cells are copied into `cells`, which
        // owns its vectors from then on.
        const bridge::FrameValues weights(table, "index weights");
        cells = core::present_cells(weights.view());
    }
    py::object rows = table.attr("index"), columns = table.attr("columns");
    const auto n = static_cast<py::ssize_t>(cells.values.size());
    // Built from a size and a pointer with no base object, pybind11 copies the positions, so these
    // arrays do not alias `cells`, whose values are moved away below.
    py::array_t<std::int64_t> row_positions(n, cells.rows.data());
    py::array_t<std::int64_t> col_positions(n, cells.cols.data());
    // An object-dtype array of n copies of the asset type, the third level of the index.
    py::object asset_level = bridge::numpy().attr("full")(n, asset_type, "dtype"_a = "object");
    // Each kept cell becomes one label: a cell at row 2, column 0 of a STOCK index yields
    // (rows[2], columns[0], STOCK); level names are the table's index name, its columns name and
    // asset_type.
    py::object index = bridge::pandas().attr("MultiIndex").attr("from_arrays")(
        py::make_tuple(rows.attr("take")(row_positions), columns.attr("take")(col_positions), asset_level),
        "names"_a = py::make_tuple(rows.attr("name"), columns.attr("name"), "asset_type"));
    // The values are moved, so `cells` is spent after this line.
    return bridge::make_series(std::move(cells.values), index, py::str("weight"));
}

py::object get_benchmark_weights(py::object benchmark_type, py::object benchmark_detail, py::object dates) {
    // Unlike the return getters, weights demand a str benchmark_type up front.
    bridge::require_str(benchmark_type, "benchmark_type");
    py::object weights;
    if (is_type(benchmark_type, "INDEX")) {
        weights = get_index_weights(benchmark_detail, dates);
    } else if (is_type(benchmark_type, "MIXED_INDEX")) {
        py::list parts;
        // A mixed-index detail is a mapping from member index id to its share.
        for (auto item : benchmark_detail.attr("items")()) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
            // Each member's weights are scaled by its share through pandas arithmetic: share 0.3
            // turns a weight of 0.2 into 0.06.
            parts.append(get_index_weights(pair[0], dates) * pair[1]);
        }
        // Concatenation stacks the members and sorts the result; a constituent held by two members
        // appears as two entries, not one summed weight.
        weights = bridge::pandas().attr("concat")(parts, "copy"_a = false, "sort"_a = true);
        // Missing weights become 0.0; fillna mutates `weights` in place, so its return value is
        // not kept.
        weights.attr("fillna")(0.0, "inplace"_a = true);
    } else {
        // Any type other than INDEX or MIXED_INDEX is handed to bridge::raise_not_implemented.
        bridge::raise_not_implemented(benchmark_type);
    }
    return named(weights, "weight");
}

// pandas_util.shift1_by_trading_date with right=False gives the dates the constituent weights are
// read on, which the holding-return docstring calls T-1.
py::object previous_trading_dates(py::handle dates) {
    return pandas_util().attr("shift1_by_trading_date")(dates, "right"_a = false);
}

// Sum over constituents of the previous trading day's weight times the day's return.
py::object holding_return(py::handle order_book_id, py::handle dates, py::handle weight_dates,
                          const char* weight_getter, const char* return_getter) {
    // One row per weight date, one column per constituent.
    py::object weights = index_weight_data().attr(weight_getter)(order_book_id, weight_dates);
    // An index with no weights on those dates gets zero on every requested date.
    if (py::bool_(weights.attr("empty"))) return constant_series(py::float_(0.0), dates, "return", false);
    // Returns are fetched for exactly the constituents in the weight table, on the requested
    // dates.
    py::object day_returns = daily_return_data().attr(return_getter)(weights.attr("columns"), dates);
    // The returns come by the market's reading of the dates, which the weights must share.
    weights.attr("index") = bridge::date_index(dates);

    // After the relabelling above, the weight row read before dates[i] carries the label dates[i],
    // which needs as many weight rows as dates; the shared grid of rows and columns comes from
    // bridge::aligned_labels on the two tables.
    py::object rows = bridge::aligned_labels(day_returns.attr("index"), weights.attr("index"));
    py::object columns = bridge::aligned_labels(day_returns.attr("columns"), weights.attr("columns"));
    // Reuses a table whose labels already equal the grid exactly and reindexes otherwise, leaving
    // NaN at any grid label the table lacks.
    const auto on_grid = [&](py::handle table) -> py::object {
        if (py::bool_(table.attr("index").attr("equals")(rows)) &&
            py::bool_(table.attr("columns").attr("equals")(columns)))
            return py::reinterpret_borrow<py::object>(table);
        return table.attr("reindex")("index"_a = rows, "columns"_a = columns);
    };
    // Both tables sit on the same grid, and the shape checks make core multiply matching cells.
    const bridge::FrameValues w(on_grid(weights), "constituent weights");
    const bridge::FrameValues r(on_grid(day_returns), "constituent returns");
    w.require_shape(py::len(rows), py::len(columns));
    r.require_shape(py::len(rows), py::len(columns));
    // One value per grid row: weights 0.6 and 0.4 with returns 0.01 and 0.02 sum to 0.014, indexed
    // by the grid rows.
    return bridge::make_series(core::weighted_row_sums(w.view(), r.view()), rows, py::str("return"));
}

// One maybe_bond_index answer picks both the weight getter and the matching daily-return getter.
py::object get_index_holding_return(py::object order_book_id, py::object dates) {
    bridge::require_str(order_book_id, "order_book_id");
    py::object weight_dates = previous_trading_dates(dates);
    const bool bond = maybe_bond_index(order_book_id);
    return holding_return(order_book_id, dates, weight_dates,
                          bond ? "get_bond_index_weight" : "get_stock_index_weight",
                          bond ? "get_bond_daily_returns" : "get_equity_daily_returns");
}

// The live variant always uses the stock weight getter and live daily returns, with no bond check.
py::object get_index_holding_return_live(py::object order_book_id, py::object dates) {
    bridge::require_str(order_book_id, "order_book_id");
    return holding_return(order_book_id, dates, previous_trading_dates(dates), "get_stock_index_weight",
                          "get_daily_returns_live");
}

// ---------------------------------------------------------------------------------------------
// Benchmark daily and holding returns

py::object live_index_returns(py::handle order_book_id, py::handle dates) {
    // Unlike get_index_returns, the live getter receives the bare id rather than a list before its
    // column is selected.
    return daily_return_data().attr("get_daily_returns_live")(order_book_id, dates)[order_book_id];
}

// The members' returns weighted by their shares, on `dates`; a date a member lacks is missing.
template <typename MemberReturn>
py::object weighted_members(py::handle benchmark_detail, py::handle dates, const char* name,
                            MemberReturn member_return) {
    // On the dates as the market reads them, which is how the members' returns come back.
    py::object sum = constant_series(py::float_(0.0), bridge::date_index(dates), name, true);
    // The zero series exists only to obtain this normalized index; the sum itself builds up in
    // `acc`.
    py::object index = sum.attr("index");
    // One running total per date, starting at 0.0.
    std::vector<double> acc(py::len(index), 0.0);
    for (auto item : benchmark_detail.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // pandas multiplies, so a share that is no number fails as its arithmetic does.
        py::object weighted = member_return(pair[0], dates) * pair[1];
        // A member whose index differs is reindexed onto the common one: dates it lacks become NaN
        // and extra dates are dropped.
        if (!py::bool_(weighted.attr("index").attr("equals")(index)))
            weighted = weighted.attr("reindex")(index);
        // The length check guards the elementwise add; shares 0.6 and 0.4 with member returns 0.01
        // and 0.02 on a date leave 0.014 in acc there.
        const bridge::SeriesValues values(weighted, "member return");
        values.require_length(acc.size());
        core::add_values(acc, values.span());
    }
    // Named as the caller asks: "returns" from the daily-return getters, "return" from the
    // holding-return getters.
    return bridge::make_series(std::move(acc), index, py::str(name));
}

py::object get_benchmark_daily_return(py::object benchmark_type, py::object benchmark_detail,
                                      py::object dates) {
    // Any type that is not INDEX, CASH or YIELD_RATE falls through to the weighted mix, with no
    // MIXED_INDEX check.
    if (is_type(benchmark_type, "INDEX")) return get_index_returns(benchmark_detail, dates);
    // For cash the detail is itself the daily return, repeated on every date as a float.
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", true);
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    // The lambda turns the borrowed handles into owning objects, the parameter type
    // get_index_returns takes.
    return weighted_members(benchmark_detail, dates, "returns", [](py::handle id, py::handle d) {
        return get_index_returns(py::reinterpret_borrow<py::object>(id), py::reinterpret_borrow<py::object>(d));
    });
}

py::object get_benchmark_daily_return_live(py::object benchmark_type, py::object benchmark_detail,
                                           py::object dates) {
    // Live index returns skip the bond-index and bond routing of get_index_returns.
    if (is_type(benchmark_type, "INDEX")) return live_index_returns(benchmark_detail, dates);
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", true);
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    // live_index_returns already takes handles, so it is passed directly.
    return weighted_members(benchmark_detail, dates, "returns", live_index_returns);
}

py::object get_benchmark_daily_holding_return(py::object benchmark_type, py::object benchmark_detail,
                                              py::object dates) {
    if (is_type(benchmark_type, "INDEX")) return get_index_holding_return(benchmark_detail, dates);
    // Cash here keeps the detail's own dtype, unlike the float cast of the daily-return getters.
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", false);
    // A yield benchmark has no constituents, so its holding return is its plain daily yield
    // return.
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    // Unlike the daily-return getters, an unknown type is rejected before any mixing.
    if (!is_type(benchmark_type, "MIXED_INDEX")) bridge::raise_not_implemented(benchmark_type);
    return weighted_members(benchmark_detail, dates, "return", [](py::handle id, py::handle d) {
        return get_index_holding_return(py::reinterpret_borrow<py::object>(id),
                                        py::reinterpret_borrow<py::object>(d));
    });
}

py::object get_benchmark_daily_holding_return_live(py::object benchmark_type, py::object benchmark_detail,
                                                   py::object dates) {
    if (is_type(benchmark_type, "INDEX")) return get_index_holding_return_live(benchmark_detail, dates);
    if (is_type(benchmark_type, "CASH")) return constant_series(benchmark_detail, dates, "return", false);
    if (is_type(benchmark_type, "YIELD_RATE")) return get_yield_daily_returns(benchmark_detail, dates);
    if (!is_type(benchmark_type, "MIXED_INDEX")) bridge::raise_not_implemented(benchmark_type);
    return weighted_members(benchmark_detail, dates, "return", [](py::handle id, py::handle d) {
        return get_index_holding_return_live(py::reinterpret_borrow<py::object>(id),
                                             py::reinterpret_borrow<py::object>(d));
    });
}

// ---------------------------------------------------------------------------------------------
// Read-through cache of index holding returns

constexpr const char* kStoreKey = "index_holding_returns";

// The projection drops _id and keeps only date and return, the two columns the wrapper's read-back
// frame is built from.
py::object construct_cache() {
    py::object collection =
        imported_attr<"kestrum.const", "MongoCollections">().attr("BENCHMARK_HOLDING_RETURNS");
    py::dict projection("_id"_a = 0, "date"_a = 1, "return"_a = 1);
    return imported<"kestrum.analysis.cache">().attr("BenchmarkDateSeriesCache")(collection, projection);
}

// The values go as separate arguments, so the logger applies the %s formatting itself.
void log_info(const char* format, const py::tuple& args) {
    imported<"kestrum.logger">().attr("logger").attr("info")(format, *args);
}

// One document per computed date, in the order of the computed series.
py::list holding_return_documents(py::handle order_book_id, py::handle returns) {
    // Dates enter the documents as Python datetimes, in the series' order.
    py::object dates = returns.attr("index").attr("to_pydatetime")();
    const bridge::SeriesValues values(returns, "computed holding returns");
    // Values and dates must pair one to one before documents are built.
    values.require_length(py::len(dates));
    const auto span = values.span();
    py::list documents;
    for (std::size_t i = 0; i < span.size(); ++i) {
        documents.append(py::dict("date"_a = dates[py::int_(i)], "return"_a = span[i],
                                  "order_book_id"_a = order_book_id));
    }
    return documents;
}

// The function `mongodb_cache_decorator` returns: a callable bound to the function it wraps.
struct CachedHoldingReturn {
    // The wrapped function, called with all requested dates when caching is off and with only the
    // missed dates when it is on.
    py::object user_func;

    // Computes only what the store lacks, saves it, then answers the whole period from the store,
    // so with caching on the result always comes from stored documents.
    py::object operator()(py::object order_book_id, py::object dates) const {
        bridge::require_str(order_book_id, "order_book_id");
        py::object factory = imported<"kestrum.analysis.cache">().attr("benchmark_cache_factory");
        if (!py::bool_(factory.attr("cache_enabled"))) return user_func(order_book_id, dates);

        // setdefault receives the module's _construct_cache function itself, not a built store, so
        // building is left to the factory; reading it through the module picks up a replaced
        // function.
        py::object store = factory.attr("setdefault")(
            kStoreKey, imported<"kestrum.analysis.benchmark">().attr("_construct_cache"));
        log_info("read mongodb benchmark cache %s", py::make_tuple(store));
        // None means the store already covers every requested date and nothing is computed.
        py::object miss_dates = store.attr("missed_period")(order_book_id, dates);
        if (!miss_dates.is_none()) {
            log_info("start compute benchmark(%s) holding returns %s, %s",
                     py::make_tuple(order_book_id, first(miss_dates), last(miss_dates)));
            // A span that starts or ends on a closed day takes in the trading day around it.
            if (!py::bool_(movarex().attr("is_trading_date")(first(miss_dates)))) {
                // insert and append are list methods, so missed_period must hand back a mutable
                // list; misses starting on a closed day gain the last trading day before it at the
                // front, as a Timestamp.
                miss_dates.attr("insert")(0, bridge::pandas().attr("Timestamp")(
                                                 movarex().attr("get_previous_trading_date")(first(miss_dates))));
            }
            // Likewise a closed last day gains the next trading day at the end.
            if (!py::bool_(movarex().attr("is_trading_date")(last(miss_dates)))) {
                miss_dates.attr("append")(bridge::pandas().attr("Timestamp")(
                    movarex().attr("get_next_trading_date")(last(miss_dates))));
            }
            // Only the widened missed dates are computed.
            py::object returns = user_func(order_book_id, miss_dates);
            py::list documents = holding_return_documents(order_book_id, returns);
            // The store replaces a document of the same index and date, so repeated misses of the
            // same dates never leave duplicates.
            store.attr("multi_save")(documents);
            // Bounds of what was saved, for the log; None when user_func returned an empty series.
            py::object first_saved = py::none(), last_saved = py::none();
            if (!documents.empty()) {
                first_saved = first(documents)["date"];
                last_saved = last(documents)["date"];
            }
            log_info("finish benchmark(%s) holding-return: input=%s, %s, output=%s, %s",
                     py::make_tuple(order_book_id, first(miss_dates), last(miss_dates), first_saved,
                                    last_saved));
        }
        // Reads the whole requested period back, old and newly saved documents alike.
        py::object stored = store.attr("get_period_data")(order_book_id, dates);
        py::object frame = bridge::pandas().attr("DataFrame")(py::list(stored));
        // Floats even when every stored value is null, which would otherwise read back as None.
        py::object returns =
            frame.attr("set_index")("date")["return"].attr("astype")("float64").attr("sort_index")();
        // The read-back index must equal the requested dates element for element, types not
        // compared; a date the store still lacks fails here.
        imported<"kestrum.utils.debug">().attr("assert_sequence_equal")(returns.attr("index"), dates,
                                                                        "check_type"_a = false);
        return returns;
    }
};

py::object mongodb_cache_decorator(py::object user_func) {
    // The cast needs _CachedHoldingReturn registered on the module; the instance holds user_func.
    py::object wrapper = py::cast(CachedHoldingReturn{std::move(user_func)});
    // These attributes can be set because the class is bound with py::dynamic_attr(), which gives
    // each instance a dict.
    wrapper.attr("__name__") = "wrapper";
    wrapper.attr("__qualname__") = "mongodb_cache_decorator.<locals>.wrapper";
    // The annotations are stored as strings, not as types.
    wrapper.attr("__annotations__") = py::dict("order_book_id"_a = "str", "return"_a = "pd.Series");
    return wrapper;
}

// ---------------------------------------------------------------------------------------------

constexpr const char* kIndexReturnsDoc = R"(_get_index_returns(benchmark_detail, dates) -> pd.Series

指数日收益率。债券指数由估值价格计算：每个日期取当日或之前最近一次估值，
与前一日期（首日为银行间前一交易日）相比；无估值的日期收益率为 0。
其他标的取行情层的债券或股票日收益率。
)";

// Each docstring is the last argument of its m.def; with generated signatures disabled, its first
// line serves as the signature.
constexpr const char* kYieldDoc = R"(get_yield_daily_returns(benchmark_detail, dates) -> pd.Series

收益率基准的日收益率：年化利率 a 折算为 (1 + a) ** (1 / 365) - 1。

:param benchmark_detail: "YIELD" 加收益率曲线期限，或银行间拆借利率代码
:param dates: 交易日
:return: 日收益率，名为 "return"；拆借利率无数据时为全 0 序列，名为 "returns"
)";

constexpr const char* kIndexWeightsDoc = R"(get_index_weights(order_book_id: str, dates: pd.DatetimeIndex) -> pd.Series

指数成分权重，索引为 date, order_book_id, asset_type，名为 "weight"。
)";

constexpr const char* kBenchmarkWeightsDoc =
    R"(get_benchmark_weights(benchmark_type: str, benchmark_detail: Union[str, dict], dates: pd.DatetimeIndex) -> pd.Series

基准成分权重：单一指数，或混合指数各成分指数权重乘以其占比后依次拼接。
)";

constexpr const char* kHoldingReturnDoc = R"(get_index_holding_return(order_book_id: str, dates) -> pd.Series

指数持仓收益率：T 日收益率 = SUM(T-1 日成分权重 * T 日成分收益率)，名为 "return"。
)";

constexpr const char* kHoldingReturnLiveDoc = R"(get_index_holding_return_live(order_book_id: str, dates) -> pd.Series

同 get_index_holding_return，成分收益率取实时数据。
)";

constexpr const char* kDailyReturnDoc =
    R"(get_benchmark_daily_return(benchmark_type, benchmark_detail, dates) -> pd.Series

基准日收益率：指数、现金、收益率或混合指数（各成分指数日收益率按占比加权）。
)";

constexpr const char* kDailyReturnLiveDoc =
    R"(get_benchmark_daily_return_live(benchmark_type, benchmark_detail, dates) -> pd.Series

同 get_benchmark_daily_return，指数收益率取实时数据。
)";

constexpr const char* kHoldingDoc =
    R"(get_benchmark_daily_holding_return(benchmark_type, benchmark_detail, dates) -> pd.Series

基准持仓收益率：指数、现金、收益率或混合指数（各成分指数持仓收益率按占比加权）。
)";

constexpr const char* kHoldingLiveDoc =
    R"(get_benchmark_daily_holding_return_live(benchmark_type, benchmark_detail, dates) -> pd.Series

同 get_benchmark_daily_holding_return，成分收益率取实时数据。
)";

constexpr const char* kDecoratorDoc = R"(mongodb_cache_decorator(user_func)

为 (order_book_id, dates) -> pd.Series 形式的指数持仓收益率函数加上 MongoDB 缓存：
只计算缺失的日期，保存后从数据库读回整个区间。
)";

}  // namespace

PYBIND11_MODULE(benchmark, m) {
    py::options options;
    // Keeps pybind11 from prepending its generated signature to each docstring; the options hold
    // until module initialization ends.
    options.disable_function_signatures();

    // Registered with a leading underscore, unlike the other getters.
    m.def("_get_index_returns", &get_index_returns, py::arg("benchmark_detail"), py::arg("dates"),
          kIndexReturnsDoc);
    m.def("get_yield_daily_returns", &get_yield_daily_returns, py::arg("benchmark_detail"),
          py::arg("dates"), kYieldDoc);
    m.def("get_index_weights", &get_index_weights, py::arg("order_book_id"), py::arg("dates"),
          kIndexWeightsDoc);
    m.def("get_benchmark_weights", &get_benchmark_weights, py::arg("benchmark_type"),
          py::arg("benchmark_detail"), py::arg("dates"), kBenchmarkWeightsDoc);
    m.def("get_index_holding_return", &get_index_holding_return, py::arg("order_book_id"),
          py::arg("dates"), kHoldingReturnDoc);
    m.def("get_index_holding_return_live", &get_index_holding_return_live, py::arg("order_book_id"),
          py::arg("dates"), kHoldingReturnLiveDoc);
    m.def("get_benchmark_daily_return", &get_benchmark_daily_return, py::arg("benchmark_type"),
          py::arg("benchmark_detail"), py::arg("dates"), kDailyReturnDoc);
    m.def("get_benchmark_daily_return_live", &get_benchmark_daily_return_live, py::arg("benchmark_type"),
          py::arg("benchmark_detail"), py::arg("dates"), kDailyReturnLiveDoc);
    m.def("get_benchmark_daily_holding_return", &get_benchmark_daily_holding_return,
          py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"), kHoldingDoc);
    m.def("get_benchmark_daily_holding_return_live", &get_benchmark_daily_holding_return_live,
          py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"), kHoldingLiveDoc);

    // py::dynamic_attr() lets mongodb_cache_decorator set __name__ and the other attributes on
    // each wrapper.
    py::class_<CachedHoldingReturn>(m, "_CachedHoldingReturn", py::dynamic_attr())
        .def("__call__", &CachedHoldingReturn::operator(), py::arg("order_book_id"), py::arg("dates"));
    // Exposed so the wrapper can fetch it from this module by name on each call.
    m.def("_construct_cache", &construct_cache);
    m.def("mongodb_cache_decorator", &mongodb_cache_decorator, py::arg("user_func"), kDecoratorDoc);
}
