// kestrum.analysis.velmora: the benchmark description check, virtual holdings and the per-analysis
// performance object `Velmora`.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

#include "bridge/errors.hpp"
#include "bridge/index_levels.hpp"
#include "bridge/kinds.hpp"
#include "bridge/logging.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/grouping.hpp"
#include "core/panel.hpp"
#include "core/virtual_holdings.hpp"

namespace py = pybind11;
namespace bridge = kestrum::bridge;
namespace core = kestrum::core;
using namespace pybind11::literals;
using bridge::imported;
using bridge::imported_attr;

namespace {

// Prefix of the InvalidInput message for a malformed description; checked_benchmark_info appends
// the str() of the whole dict, so every format failure reports the same full text.
constexpr const char* kFormatError = "基准格式有误: ";
constexpr const char* kMixedWeightsError = "混合指数基准权重之和不为100%";
// Key under which get_velmora_from_context stores the shared Velmora in the analysis context; any
// non-None value found under it is returned instead of building a new one.
constexpr const char* kContextKey = "velmora";

const py::object& benchmark_types() { return imported_attr<"kestrum.const", "BenchmarkType">(); }
const py::object& asset_types() { return imported_attr<"kestrum.const", "AssetType">(); }

// Python truthiness via bool(), used on results such as BenchmarkType.contains or Index.equals;
// borrowing leaves the caller's reference untouched, and a __bool__ that raises surfaces as an
// exception.
bool truth(py::handle value) { return py::bool_(py::reinterpret_borrow<py::object>(value)); }

// The benchmark description is exactly a dict; a dict subclass is told why it is refused.
void require_benchmark_info(py::handle value) {
    PyObject* object = value.ptr();
    // Only a dict subclass is caught here. An exact dict and any non-dict both go on to
    // require_dict, which does the general check; each name in the message is capped at 200 bytes
    // by %.200s.
    if (PyDict_Check(object) && !PyDict_CheckExact(object)) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%.200s' has incorrect type (expected %.200s, got %.200s). "
                     "Subclasses of built-in types are rejected.",
                     "benchmark_info", PyDict_Type.tp_name, Py_TYPE(object)->tp_name);
        throw py::error_already_set();
    }
    bridge::require_dict(value, "benchmark_info");
}

// ---------------------------------------------------------------------------------------------
// Benchmark description

py::tuple checked_benchmark_info(py::object benchmark_info) {
    // The type check must come first: the reinterpret_borrow below assumes an exact dict and
    // performs no check of its own.
    require_benchmark_info(benchmark_info);
    const py::dict info = py::reinterpret_borrow<py::dict>(benchmark_info);
    // Kept as Python text: the message carries the description exactly, whatever characters it holds.
    const py::str description(py::str(kFormatError) + py::str(info));
    const auto format_error = [&]() { bridge::raise(bridge::package_exception<"InvalidInput">(), description); };

    // "type" and "detail" are required; "name" is optional and is filled in at the end.
    if (!info.contains("type") || !info.contains("detail")) format_error();
    py::object type = info["type"];
    // The type must be accepted by BenchmarkType.contains before any branch compares it; an
    // unknown type gets the same format error as a missing key.
    if (!truth(benchmark_types().attr("contains")(type))) format_error();
    py::object detail = info["detail"];

    // equal() is Python ==, so any value comparing equal to the enum member selects that branch.
    const auto is_type = [&](const char* member) { return type.equal(benchmark_types().attr(member)); };
    // For INDEX and YIELD_RATE the detail is kept as given; isinstance also accepts a str
    // subclass.
    if (is_type("INDEX") || is_type("YIELD_RATE")) {
        if (!py::isinstance<py::str>(detail)) format_error();
    } else if (is_type("MIXED_INDEX")) {
        if (!py::isinstance<py::dict>(detail)) format_error();
        // Summing starts from int 0 with Python +, so the values' own addition is used. For
        // example, {"A": 0.6, "B": 0.4} gives 1.0 and passes, while 0.6 + 0.3 = 0.9 fails. A value
        // that cannot be added raises there.
        py::object total = py::int_(0);
        for (auto weight : py::reinterpret_borrow<py::dict>(detail)) total = total + weight.second;
        // A NaN sum fails too: the shares must be numbers that add up to 1.
        const double sum = py::float_(total).cast<double>();
        // With a tolerance of 0.001, a sum of 0.9995 passes and 0.998 fails. This error carries
        // the fixed weights message, not the description.
        if (!(std::fabs(sum - 1.0) <= 0.001)) bridge::raise_invalid_input(kMixedWeightsError);
    } else if (is_type("CASH")) {
        // isinstance<int_> is PyLong_Check, so bool passes as well; True becomes 1.0 below.
        if (!py::isinstance<py::float_>(detail) && !py::isinstance<py::int_>(detail)) format_error();
        // Not py::float_: it would keep a subclass of float as it is.
        if (!PyFloat_CheckExact(detail.ptr())) {
            // PyNumber_Float turns an int into an exact float, for example 3 → 3.0; the returned
            // tuple then carries the float rather than the int.
            detail = py::reinterpret_steal<py::object>(PyNumber_Float(detail.ptr()));
            // A null result means Python set the error, for example an OverflowError for an int
            // too large for a double.
            if (!detail) throw py::error_already_set();
        }
        // A daily return of NaN or infinity is no usable benchmark.
        if (!std::isfinite(detail.cast<double>())) format_error();
    } else {
        // Reached by a type that contains accepts but that none of the four branches names.
        format_error();
    }

    py::object name = info.contains("name") ? py::object(info["name"]) : py::object(py::none());
    // A missing or None name defaults to str(detail). For example, CASH with detail 0.02 gets the
    // name "0.02", and MIXED_INDEX gets the str() of its weight dict.
    if (name.is_none()) name = py::str(detail);
    // make_velmora reads this tuple by position, so the order (name, type, detail) must stay.
    return py::make_tuple(name, type, detail);
}

// ---------------------------------------------------------------------------------------------
// Virtual holdings

// (list of asset types, daily-return getter) pairs: the end-of-day and the real-time table.
struct HoldingMaps {
    // Each entry is a (sorted list of asset types, getter) tuple; a type's first matching entry
    // decides its getter.
    py::list end_of_day;
    // Same shape as end_of_day. Every type listed there except CASH shares a single live getter
    // here.
    py::list live;
};

HoldingMaps build_holding_maps() {
    const py::object& types = asset_types();
    // Each getter is bound from the module when the maps are built and stays bound for the life of
    // the process.
    py::object data = imported<"kestrum.marketdata.daily_return_data">();
    py::object sorted = py::module_::import("builtins").attr("sorted");
    // sorted() builds a new list, so the lists kept in the table never share an object with the
    // local lists below.
    const auto group = [&](py::list members, const char* getter) {
        return py::make_tuple(sorted(members), data.attr(getter));
    };
    const auto single = [&](const char* member) {
        py::list members;
        members.append(types.attr(member));
        return members;
    };
    // Equity types, plus CONVERTIBLE, are valued by the equity getter at end of day.
    py::list equity = types.attr("equity")();
    equity.append(types.attr("CONVERTIBLE"));

    HoldingMaps maps;
    maps.end_of_day.append(group(equity, "get_equity_daily_returns"));
    maps.end_of_day.append(group(single("FUTURES"), "get_future_daily_returns"));
    maps.end_of_day.append(group(single("BOND"), "get_bond_daily_returns"));
    maps.end_of_day.append(group(single("PUBLIC_FUND"), "get_public_fund_daily_returns"));
    maps.end_of_day.append(group(single("OPTION"), "get_option_daily_returns"));
    maps.end_of_day.append(group(single("CASH"), "get_cash_daily_returns"));

    // The py::list copy constructor shares the object rather than copying it, so the appends below
    // also extend equity. The end-of-day equity group is unaffected because sorted() already gave
    // it its own list.
    py::list live_members = py::list(equity);
    for (const char* member : {"FUTURES", "OPTION", "BOND", "PUBLIC_FUND"})
        live_members.append(types.attr(member));
    maps.live.append(group(live_members, "get_daily_returns_live"));
    maps.live.append(group(single("CASH"), "get_cash_daily_returns"));
    return maps;
}

const HoldingMaps& holding_maps() {
    // Built at most once per process under the GIL; every later call returns the same stored
    // lists.
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<HoldingMaps> storage;
    return storage.call_once_and_store_result(build_holding_maps).get_stored();
}

struct VirtualHoldings {
    py::object frame;
    // Positions are in the order of this index; HoldingLayout::return_day_ holds codes into it.
    py::object return_days;  // sorted distinct return days, all of them used by some row
};

// The pointer constructor copies the values into a new NumPy array, so the vector may go away
// afterwards.
py::array_t<std::int64_t> int64_array(const std::vector<std::int64_t>& values) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The holdings split into the groups of a table, with each row's return day.
class HoldingLayout {
public:
    // `table`: (asset types, getter) pairs; a row whose asset type no pair lists falls into the
    // extra last group.
    HoldingLayout(py::handle daily_weights, const py::list& table)
        : index_(daily_weights.attr("index")),
          id_level_(bridge::level_number(index_, "order_book_id")),
          type_level_(bridge::level_number(index_, "asset_type")),
          dates_(bridge::complete_level_codes(index_, bridge::level_number(index_, "date"))),
          ids_(bridge::complete_level_codes(index_, id_level_)),
          types_(bridge::complete_level_codes(index_, type_level_)) {
        const std::size_t n_covered = py::len(table);
        const py::list type_labels = types_.labels().attr("tolist")();
        // Every label starts in the extra group, whose number is n_covered. For example, with the
        // two-entry live table, a type that neither entry lists lands in group 2.
        std::vector<std::int64_t> group_of_label(type_labels.size(), static_cast<std::int64_t>(n_covered));
        for (std::size_t k = 0; k < type_labels.size(); ++k) {
            for (std::size_t g = 0; g < n_covered; ++g) {
                // Entries are scanned in table order and the first whose type list contains the
                // label wins.
                if (truth(table[g].cast<py::tuple>()[0].attr("__contains__")(type_labels[k]))) {
                    group_of_label[k] = static_cast<std::int64_t>(g);
                    break;
                }
            }
        }
        // Turns each row's type code into its group number.
        const std::vector<std::int64_t> group_of_row = core::remap(types_.span(), group_of_label);

        // Each position date moves to the next trading day.
        const std::size_t n_position_days = py::len(dates_.labels());
        // Only date labels that some row uses are shifted, so return_days_ never holds an unused
        // day.
        const std::vector<std::int64_t> used = core::used_codes(dates_.span(), n_position_days);
        py::object shifted = imported<"kestrum.utils.pandas_util">().attr("shift1_by_trading_date")(
            dates_.labels().attr("take")(int64_array(used)));
        return_days_ = shifted.attr("unique")().attr("sort_values")().attr("rename")("date");
        // get_indexer gives each shifted date's position in the sorted unique return days. For
        // example, shifted [t3, t2] over return days [t2, t3] gives codes [1, 0].
        const bridge::Int64Values shifted_codes(return_days_.attr("get_indexer")(shifted));
        // Labels that no row uses keep -1.
        std::vector<std::int64_t> day_of_position(n_position_days, -1);
        for (std::size_t k = 0; k < used.size(); ++k) day_of_position[used[k]] = shifted_codes.span()[k];
        return_day_ = core::remap(dates_.span(), day_of_position);
        n_days_ = py::len(return_days_);

        try {
            // The table's entries plus the extra group make n_covered + 1 groups; group numbers
            // above index groups_.
            groups_ = core::split_holdings(group_of_row, n_covered + 1, ids_.span(), dates_.span(),
                                           return_day_, py::len(ids_.labels()), n_days_);
        } catch (const core::ReturnDayClash& clash) {
            // A clash means two distinct position dates shift onto one trading day. It is reported
            // as a ValueError naming both dates by their labels.
            throw py::value_error("position dates " + label(dates_, clash.first_position_day) + " and " +
                                  label(dates_, clash.second_position_day) + " move to the same trading day");
        }
    }

    std::size_t rows() const { return dates_.size(); }
    const core::HoldingGroup& group(std::size_t g) const { return groups_[g]; }
    const py::object& return_days() const { return return_days_; }

    // The group's identifiers (first appearance) and return days (ascending), as a getter takes them.
    std::pair<py::object, py::object> keys(const core::HoldingGroup& group) const {
        return {ids_.labels().attr("take")(int64_array(group.ids)).attr("rename")("order_book_id"),
                return_days_.attr("take")(int64_array(group.days))};
    }

    // Fills the group's rows of `returns` from `getter`'s table of its days by identifiers.
    void fetch(const core::HoldingGroup& group, py::handle getter, std::vector<double>& returns) const {
        // The getter is called as getter(ids, days) and must return a frame with dates as index
        // and identifiers as columns.
        auto [ids, days] = keys(group);
        look_up(group, getter(ids, days), ids, days, returns);
    }

    // Same from a ready table (already on the group's days and identifiers).
    void look_up(const core::HoldingGroup& group, py::handle table, py::handle ids, py::handle days,
                 std::vector<double>& returns) const {
        // Positions of the group's days in the table's rows and of its ids in the columns; -1
        // marks a key the table lacks.
        const bridge::Int64Values rows(table.attr("index").attr("get_indexer")(days));
        const bridge::Int64Values cols(table.attr("columns").attr("get_indexer")(ids));
        // Every day and identifier must be present; the first missing one raises KeyError with its
        // repr, before any value is read.
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (rows.span()[k] < 0) throw py::key_error(bridge::text_of(py::repr(days[py::int_(k)])));
        for (std::size_t k = 0; k < cols.size(); ++k)
            if (cols.span()[k] < 0) throw py::key_error(bridge::text_of(py::repr(ids[py::int_(k)])));
        // Values are read only after every key is confirmed, so gather_returns receives only
        // non-negative row and column positions.
        const bridge::FrameValues values(table, "daily returns");
        core::gather_returns(group, ids_.span(), return_day_, values.view(), rows.span(), cols.span(),
                             py::len(ids_.labels()), n_days_, returns);
    }

    // The holdings' index with every date moved to its return day (rows in holdings order), its
    // levels holding only the labels the rows use.
    py::object return_day_index() const {
        // Date codes are replaced by return-day codes while identifier and type codes are taken as
        // they are from the original index. verify_integrity=False skips pandas' code checks, and
        // remove_unused_levels then drops labels no row uses.
        return bridge::pandas()
            .attr("MultiIndex")(
                "levels"_a = py::make_tuple(return_days_, ids_.labels(), types_.labels()),
                "codes"_a = py::make_tuple(int64_array(return_day_), index_.attr("codes")[py::int_(id_level_)],
                                           index_.attr("codes")[py::int_(type_level_)]),
                "names"_a = py::make_tuple("date", "order_book_id", "asset_type"), "verify_integrity"_a = false)
            .attr("remove_unused_levels")();
    }

private:
    static std::string label(const bridge::LevelCodes& level, std::int64_t code) {
        return bridge::text_of(level.labels()[py::int_(code)]);
    }

    py::object index_;
    std::size_t id_level_, type_level_;
    bridge::LevelCodes dates_, ids_, types_;
    py::object return_days_;
    // One entry per row: that row's position in return_days_.
    std::vector<std::int64_t> return_day_;
    std::size_t n_days_ = 0;
    std::vector<core::HoldingGroup> groups_;
};

VirtualHoldings build_virtual_holdings(py::handle daily_weights, py::handle special_assets_return,
                                       bool is_live) {
    bridge::require_series(daily_weights, "daily_weights");
    // The live or end-of-day table; its entry order matches the group numbers HoldingLayout
    // assigns.
    const py::list table = is_live ? holding_maps().live : holding_maps().end_of_day;
    const HoldingLayout layout(daily_weights, table);
    // The layout is built first, so index errors are raised before this empty-input error.
    if (layout.rows() == 0) throw py::value_error("daily_weights has no rows: there are no holdings to value");

    // Rows start as kMissing and each group's fetch overwrites its own rows.
    std::vector<double> returns(layout.rows(), core::kMissing);
    const std::size_t n_covered = py::len(table);
    for (std::size_t g = 0; g < n_covered; ++g) {
        // Empty groups are skipped so that no getter is called with empty keys.
        if (layout.group(g).rows.empty()) continue;
        layout.fetch(layout.group(g), table[g].cast<py::tuple>()[1], returns);
    }
    // The extra group, which holds rows whose asset type no table entry lists.
    const core::HoldingGroup& uncovered = layout.group(n_covered);
    if (!uncovered.rows.empty()) {
        if (special_assets_return.is_none()) {
            for (const std::size_t row : uncovered.rows) returns[row] = 0.0;
        } else {
            auto [ids, days] = layout.keys(uncovered);
            // The special returns are pivoted from long form (date, order_book_id, return) to
            // dates × ids, reindexed onto exactly the group's keys, and gaps are filled with 0. As
            // a result look_up cannot raise KeyError here. pivot raises if a (date, order_book_id)
            // pair repeats.
            py::object special = special_assets_return.attr("reset_index")()
                                     .attr("pivot")("index"_a = "date", "columns"_a = "order_book_id",
                                                    "values"_a = "return")
                                     .attr("reindex")("index"_a = days, "columns"_a = ids)
                                     .attr("fillna")(0.0);
            layout.look_up(uncovered, special, ids, days, returns);
        }
        // Special values are contributions to the portfolio; the holding's return is per unit weight.
        const bridge::SeriesValues weights(daily_weights, "daily_weights");
        weights.require_length(layout.rows());
        core::divide_by_weights(uncovered, weights.span(), returns);
    }

    py::dict columns;
    // Weights, returns and return_day_index all follow the original row order, so the three line
    // up before the sort.
    columns["weight"] = daily_weights.attr("to_numpy")();
    columns["return"] = bridge::to_array(std::move(returns));
    py::object frame = bridge::pandas().attr("DataFrame")(columns, "index"_a = layout.return_day_index(),
                                                          "copy"_a = false);
    // Sorting happens only after assembly; rows then follow (date, order_book_id, asset_type).
    frame.attr("sort_index")("inplace"_a = true);
    return {frame, layout.return_days()};
}

py::object prepare_virtual_holding(py::object daily_weights, py::object special_assets_return,
                                   py::object is_live) {
    return build_virtual_holdings(daily_weights, special_assets_return, truth(is_live)).frame;
}

// One group's rows, moved to their return days, with their returns; (None, None) without rows.
py::tuple compute_by_asset_type(py::object indv_day_holdings, py::object asset_types,
                                py::object daily_return_getter) {
    bridge::require_series(indv_day_holdings, "indv_day_holdings");
    // Keeps the rows whose asset_type level value is in asset_types.
    py::object in_group = indv_day_holdings.attr("index").attr("get_level_values")("asset_type").attr("isin")(
        py::list(asset_types));
    py::object holdings = indv_day_holdings[in_group];
    if (py::len(holdings) == 0) return py::make_tuple(py::none(), py::none());
    py::list table;
    // The single entry lists the same types the filter kept, so the kept rows fall into group 0
    // and group 1 stays the extra group.
    table.append(py::make_tuple(py::list(asset_types), daily_return_getter));
    const HoldingLayout layout(holdings, table);
    std::vector<double> returns(layout.rows(), core::kMissing);
    layout.fetch(layout.group(0), daily_return_getter, returns);
    py::object index = layout.return_day_index();
    // The weights keep holdings order under the shifted index; unlike prepare_virtual_holding,
    // nothing here is sorted.
    py::object shifted = bridge::pandas().attr("Series")(holdings.attr("to_numpy")(), "index"_a = index,
                                                         "name"_a = holdings.attr("name"));
    return py::make_tuple(shifted, bridge::make_series(std::move(returns), index));
}

// ---------------------------------------------------------------------------------------------
// Velmora

struct Velmora {
    // The caller's daily_weights exactly as passed, keyed by position dates.
    py::object asset_weight;
    py::object portfolio_virtual_holdings;
    // None, a scalar, or the caller's Series re-keyed to return days.
    py::object shifted_leverage_ratio;
    py::object portfolio_daily_return;
    // Kept as passed; the checked parts go into the three fields that follow.
    py::object benchmark_info;
    py::object benchmark_name;
    py::object benchmark_type;
    py::object benchmark_detail;
    py::object is_live;
};

bool is_series(py::handle value) {
    // Subclasses of pandas.Series count as Series here.
    return PyObject_IsInstance(value.ptr(), bridge::pandas().attr("Series").ptr()) == 1;
}

// Sum per return day of weight times return, over the labels of the holdings' date level; NaN for
// a label no row carries.
py::object sums_by_date(py::object weights, py::object returns) {
    // The identity test avoids a full equals() when both columns come from one frame. Otherwise
    // align (an outer join by default) pairs the rows by label.
    if (!weights.attr("index").is(returns.attr("index")) &&
        !truth(weights.attr("index").attr("equals")(returns.attr("index")))) {
        py::tuple aligned = weights.attr("align")(returns);
        weights = aligned[0];
        returns = aligned[1];
    }
    py::object index = weights.attr("index");
    const bridge::LevelCodes days =
        bridge::complete_level_codes(index, bridge::level_number(index, "date"));
    const bridge::SeriesValues w(weights, "weights"), r(returns, "returns");
    bridge::require_same_length(w, r);
    // There must be one date code per weight; the sum for each day is then taken over its rows.
    // For example, rows (0.5, 0.02) and (0.5, -0.01) on one day sum to 0.005.
    w.require_length(days.size());
    return bridge::make_series(
        core::group_sums(days.span(), w.span(), r.span(), py::len(days.labels())).products_or(core::kMissing),
        days.labels());
}

Velmora make_velmora(py::object daily_weights, py::object benchmark_info, py::object daily_returns,
                     py::object special_asset_return, py::object leverage_ratio, py::object is_live) {
    // The type is checked before any holdings work, so a non-dict fails fast.
    require_benchmark_info(benchmark_info);
    Velmora v;
    v.asset_weight = daily_weights;
    VirtualHoldings holdings = build_virtual_holdings(daily_weights, special_asset_return, truth(is_live));
    v.portfolio_virtual_holdings = holdings.frame;
    // The caller's ratios move, like the weights, from position dates to return days.
    if (is_series(leverage_ratio)) leverage_ratio.attr("index") = holdings.return_days;
    v.shifted_leverage_ratio = leverage_ratio;

    if (daily_returns.is_none()) {
        py::object sums = sums_by_date(holdings.frame["weight"], holdings.frame["return"]);
        py::object trading_days = bridge::pandas().attr("to_datetime")(imported<"movarex">().attr(
            "get_trading_dates")(holdings.return_days[py::int_(0)], holdings.return_days[py::int_(-1)]));
        daily_returns = sums.attr("reindex")(trading_days);
        // Trading days without any holding, and days whose sum is NaN, get a return of 0.
        daily_returns.attr("fillna")(0.0, "inplace"_a = true);
    }
    v.portfolio_daily_return = daily_returns;
    v.benchmark_info = benchmark_info;
    // The full description check runs only after the holdings are built, so a holdings error is
    // raised before a format error.
    py::tuple checked = checked_benchmark_info(benchmark_info);
    v.benchmark_name = checked[0];
    v.benchmark_type = checked[1];
    v.benchmark_detail = checked[2];
    v.is_live = is_live;
    return v;
}

// Both properties index the frame on each read; nothing is cached.
py::object shifted_asset_weight(const Velmora& v) { return v.portfolio_virtual_holdings["weight"]; }
py::object asset_holding_return(const Velmora& v) { return v.portfolio_virtual_holdings["return"]; }

py::object dates(const Velmora& v) {
    // Copying keeps the rename from touching portfolio_daily_return's own index.
    py::object index = v.portfolio_daily_return.attr("index").attr("copy")();
    index.attr("name") = "date";
    return index;
}

py::object shifted_asset_weight_no_leverage(py::object self) {
    const Velmora& v = self.cast<const Velmora&>();
    // Read through Python, so an assigned or overriding shifted_asset_weight is honoured.
    py::object weights = self.attr("shifted_asset_weight");
    if (v.shifted_leverage_ratio.is_none()) return weights;
    // Python division 1/ratio. For example, a scalar 2 gives 0.5 and scales every weight, while a
    // Series gives one multiplier per return day, matched on the date level.
    py::object multiplier = py::reinterpret_steal<py::object>(
        PyNumber_TrueDivide(py::int_(1).ptr(), v.shifted_leverage_ratio.ptr()));
    if (!multiplier) throw py::error_already_set();
    if (is_series(multiplier)) return weights.attr("mul")(multiplier, "level"_a = "date");
    return weights * multiplier;
}

py::object portfolio_holding_return_no_leverage(py::object self) {
    // Goes through the memoised no-leverage weights. Unlike daily_returns at construction, days
    // without holdings stay NaN after the reindex.
    py::object sums = sums_by_date(self.attr("shifted_asset_weight_no_leverage"),
                                   self.attr("asset_holding_return"));
    return sums.attr("reindex")(self.attr("dates"));
}

template <bridge::Name regular, bridge::Name live>
py::object benchmark_series(py::object self) {
    const Velmora& v = self.cast<const Velmora&>();
    // is_live is tested by Python truthiness at each first read, so reassigning it before the
    // first access changes the getter.
    const py::object& getter = truth(v.is_live) ? imported_attr<"kestrum.analysis.benchmark", live>()
                                                : imported_attr<"kestrum.analysis.benchmark", regular>();
    // Each getter receives the checked type and detail and the analysis dates.
    return getter(v.benchmark_type, v.benchmark_detail, self.attr("dates"));
}

py::object get_velmora_from_context(py::object daily_weights, py::object benchmark_info,
                                    py::object daily_returns, py::object special_asset_return,
                                    py::object leverage_ratio, py::object is_live) {
    // The type is checked before the context lookup, so even a call that would return a stored
    // instance rejects a bad argument.
    require_benchmark_info(benchmark_info);
    const py::object& context = imported_attr<"kestrum.analysis.context", "analysis_context">();
    const std::string line = "benchmark_info: " + bridge::text_of(benchmark_info) +
                             ", leverage_ratio: " + bridge::text_of(leverage_ratio) +
                             ", special_assets_return: " + bridge::text_of(special_asset_return) +
                             ", is_live: " + bridge::text_of(is_live);
    // Logged on every call, including calls that return a stored instance.
    bridge::log_debug(context.attr("logger"), line);
    py::object stored = context.attr("get_data")(kContextKey);
    // A stored instance is returned whatever arguments this call passes; they are used only when
    // the first instance is built.
    if (!stored.is_none()) return stored;
    // Goes through the Python type, so construction runs the same path as Velmora(...).
    py::object velmora = py::type::of<Velmora>()(daily_weights, benchmark_info, daily_returns,
                                                  special_asset_return, leverage_ratio, is_live);
    context.attr("set_data")(kContextKey, velmora);
    return velmora;
}

// Computed at the first read and kept in the instance's __dict__; nothing is kept when the
// computation raises, and an assignment replaces the kept value.
template <typename PyClass>
void def_memoised(PyClass& cls, const char* name, py::object (*compute)(py::object), const char* doc) {
    // is_method passes the instance as compute's only argument.
    py::cpp_function getter(compute, py::name(name), py::is_method(cls), doc);
    // cached_property stores its value in the instance __dict__, which the class provides through
    // py::dynamic_attr.
    py::object member = imported_attr<"functools", "cached_property">()(getter);
    // __set_name__ runs automatically only when a class is created, so a property added later
    // needs this explicit call.
    member.attr("__set_name__")(cls, name);
    py::setattr(cls, name, member);
}

// ---------------------------------------------------------------------------------------------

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

PYBIND11_MODULE(velmora, m) {
    // The hand-written first line of each docstring serves as the signature shown by help().
    py::options options;
    options.disable_function_signatures();

    // The benchmark getters are taken from their module once, when this module loads.
    imported_attr<"kestrum.analysis.benchmark", "get_benchmark_daily_return">();
    imported_attr<"kestrum.analysis.benchmark", "get_benchmark_daily_return_live">();
    imported_attr<"kestrum.analysis.benchmark", "get_benchmark_daily_holding_return">();
    imported_attr<"kestrum.analysis.benchmark", "get_benchmark_daily_holding_return_live">();
    // The module attributes are the very lists build_virtual_holdings reads, so changing them from
    // Python changes which getter values each asset type.
    const HoldingMaps& maps = holding_maps();
    m.attr("_virtual_holding_map") = maps.end_of_day;
    m.attr("_virtual_holding_map_for_live") = maps.live;

    m.def("checked_benchmark_info", &checked_benchmark_info, py::arg("benchmark_info"), kCheckedDoc);
    m.def("_compute_by_asset_type", &compute_by_asset_type, py::arg("indv_day_holdings"),
          py::arg("asset_types"), py::arg("daily_return_getter"));
    m.def("prepare_virtual_holding", &prepare_virtual_holding, py::arg("daily_weights"),
          py::arg("special_assets_return") = py::none(), py::arg("is_live") = false, kPrepareDoc);

    // dynamic_attr gives instances the __dict__ that the memoised properties store into.
    py::class_<Velmora> cls(m, "Velmora", py::dynamic_attr(), kVelmoraDoc);
    cls.def(py::init(&make_velmora), py::arg("daily_weights"), py::arg("benchmark_info"),
            py::arg("daily_returns") = py::none(), py::arg("special_asset_return") = py::none(),
            py::arg("leverage_ratio") = py::none(), py::arg("is_live") = false)
        .def_readwrite("asset_weight", &Velmora::asset_weight)
        .def_readwrite("portfolio_virtual_holdings", &Velmora::portfolio_virtual_holdings)
        .def_readwrite("shifted_leverage_ratio", &Velmora::shifted_leverage_ratio)
        .def_readwrite("portfolio_daily_return", &Velmora::portfolio_daily_return)
        .def_readwrite("benchmark_info", &Velmora::benchmark_info)
        .def_readwrite("benchmark_name", &Velmora::benchmark_name)
        .def_readwrite("benchmark_type", &Velmora::benchmark_type)
        .def_readwrite("benchmark_detail", &Velmora::benchmark_detail)
        .def_readwrite("is_live", &Velmora::is_live)
        .def_property_readonly("shifted_asset_weight", &shifted_asset_weight,
                               "虚拟持仓权重（T-1 日持仓，索引日期为 T 日）")
        .def_property_readonly("asset_holding_return", &asset_holding_return, "虚拟持仓 T 日收益率");
    def_memoised(cls, "portfolio_holding_return_no_leverage", &portfolio_holding_return_no_leverage,
                 "去杠杆的组合持仓收益率");
    def_memoised(cls, "shifted_asset_weight_no_leverage", &shifted_asset_weight_no_leverage,
                 "去杠杆的虚拟持仓权重");
    cls.def_property_readonly("dates", &dates, "分析日期（组合日收益率的日期，名为 date）");
    // Each memoised benchmark property calls its getter once per instance and keeps the result.
    def_memoised(cls, "benchmark_daily_return",
                 &benchmark_series<"get_benchmark_daily_return", "get_benchmark_daily_return_live">,
                 "基准日收益率");
    def_memoised(cls, "benchmark_holding_return",
                 &benchmark_series<"get_benchmark_daily_holding_return",
                                   "get_benchmark_daily_holding_return_live">,
                 "基准持仓收益率");

    m.def("get_velmora_from_context", &get_velmora_from_context, py::arg("daily_weights"),
          py::arg("benchmark_info"), py::arg("daily_returns") = py::none(),
          py::arg("special_asset_return") = py::none(), py::arg("leverage_ratio") = py::none(),
          py::arg("is_live") = false, kFromContextDoc);
}
