// ChinaBond valuations prepared for the Campisi terms, and the rating fill of downgraded bonds.
#include <string_view>
#include <unordered_map>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "analysis/campisi/campisi.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/object_arrays.hpp"
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"
#include "core/dates.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;

// The name of the data that raise_missing_data reports when the fetch returns nothing.
constexpr const char* kValuationLabel = "中债估值数据";
// Rating column: a fetched field, and the column that the cleaning, "C" fill and rating completion
// read and rewrite.
constexpr const char* kRating = "implied_credit_rate";

// Converts char flags to a numpy bool array, the form that .loc takes as a row mask.
py::array_t<bool> bool_array(const std::vector<char>& flags) {
    py::array_t<bool> out(static_cast<py::ssize_t>(flags.size()));
    bool* data = out.mutable_data();
    for (std::size_t i = 0; i < flags.size(); ++i) data[i] = flags[i] != 0;
    return out;
}

// Passes any boolean-like values through numpy.asarray with dtype bool, then copies them into a
// vector that does not depend on the array's lifetime.
std::vector<char> flags_of(py::handle boolean_values) {
    const auto array =
        bridge::ensured<bridge::CArray<bool>>(bridge::numpy().attr("asarray")(boolean_values, "dtype"_a = "bool"));
    return {array.data(), array.data() + array.size()};
}

// Which items equal the text, as == compares them; each distinct object is compared once.
std::vector<char> equal_to(py::handle values, const char* text) {
    const bridge::ObjectView items(values);
    const py::str wanted(text);
    std::unordered_map<PyObject*, char> equal_object;
    std::vector<char> equal(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = items[i].ptr();
        auto [known, added] = equal_object.try_emplace(item, 0);
        if (added) {
            // A result of -1 means a Python error is set, and it is rethrown. A NaN compares
            // unequal to "C" and gives 0.
            const int result = PyObject_RichCompareBool(item, wanted.ptr(), Py_EQ);
            if (result < 0) throw py::error_already_set();
            known->second = static_cast<char>(result == 1);
        }
        equal[i] = known->second;
    }
    return equal;
}

}  // namespace

py::object cleaned_rating(py::handle rating) {
    constexpr std::string_view kSecond = "(2)";
    // Only str values are cut, and only when their UTF-8 ends with "(2)": "AA(2)" becomes "AA".
    // The mark is ASCII, so dropping its three bytes leaves valid UTF-8. A str that cannot be
    // encoded has its error cleared and, like any non-str, comes back unchanged.
    if (PyUnicode_Check(rating.ptr())) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(rating.ptr(), &size);
        if (text == nullptr) {
            PyErr_Clear();
        } else {
            const std::string_view view(text, static_cast<std::size_t>(size));
            if (view.ends_with(kSecond)) return py::str(text, view.size() - kSecond.size());
        }
    }
    return py::reinterpret_borrow<py::object>(rating);
}

// Each distinct label object is cleaned once and its rows share the cleaned label.
py::object cleaned_ratings(py::handle ratings) {
    bridge::ObjectColumn column(ratings);
    std::unordered_map<PyObject*, py::object> cleaned_of;
    for (std::size_t i = 0; i < column.size(); ++i) {
        const py::handle label = column[i];
        auto [cleaned, added] = cleaned_of.try_emplace(label.ptr());
        if (added) cleaned->second = cleaned_rating(label);
        // Rows whose label came back as the same object are not rewritten.
        if (!cleaned->second.is(label)) column.set(i, cleaned->second);
    }
    return column.array();
}

// The table's rows on the (bond, date) pairs of `grid` (the product of `bonds` and `dates`),
// missing where it has none: pandas' reindex, joined by level codes instead of by tuples. Tables
// that such a join cannot serve (missing labels, a pair listed twice, levels too sparse for a dense
// lookup) go through reindex itself, which also words the refusal of duplicates.
py::object on_grid(const py::object& table, py::handle bonds, py::handle dates, const py::object& grid) {
    const py::object index = table.attr("index");
    const bridge::LevelCodes bond_codes(index, 0), date_codes(index, 1);
    const std::size_t n_bonds = bond_codes.n_labels(), n_dates = date_codes.n_labels();
    const auto reindexed = [&] { return table.attr("reindex")(grid); };
    // The dense lookup is used only while n_bonds × n_dates stays within 8 slots per record plus
    // 2^20. The test divides rather than multiplies, so it cannot overflow. For example, 1,000
    // records over 500 dates allow (8,000 + 1,048,576) / 500 = 2,113 bonds.
    if (n_dates != 0 && n_bonds > (8 * bond_codes.size() + (std::size_t{1} << 20)) / n_dates) return reindexed();
    // Holds the row position of each (bond code, date code) pair, or -1 where the table has no
    // record.
    std::vector<std::int64_t> row_of(n_bonds * n_dates, -1);
    for (std::size_t i = 0; i < bond_codes.size(); ++i) {
        const std::int64_t b = bond_codes.span()[i], d = date_codes.span()[i];
        // A negative code is a missing label and a slot already filled is a duplicate pair; both
        // go to reindex.
        if (b < 0 || d < 0) return reindexed();
        std::int64_t& row = row_of[static_cast<std::size_t>(b) * n_dates + static_cast<std::size_t>(d)];
        if (row >= 0) return reindexed();
        row = static_cast<std::int64_t>(i);
    }
    // Position of each requested bond and date among the level labels, or -1 when absent. Grid
    // cells with an absent bond or date keep -1 in `taken`.
    const std::vector<std::int64_t> bond_at = bridge::positions_in(bond_codes.labels(), bonds);
    const std::vector<std::int64_t> date_at = bridge::positions_in(date_codes.labels(), dates);
    std::vector<std::int64_t> taken(bond_at.size() * date_at.size(), -1);
    for (std::size_t j = 0; j < bond_at.size(); ++j) {
        if (bond_at[j] < 0) continue;
        const std::int64_t* rows = row_of.data() + static_cast<std::size_t>(bond_at[j]) * n_dates;
        for (std::size_t k = 0; k < date_at.size(); ++k)
            if (date_at[k] >= 0) taken[j * date_at.size() + k] = rows[date_at[k]];
    }
    const py::array_t<std::int64_t> indexer = bridge::positions_array(taken);
    // Column by column, as reindex fills: NaN under a missing pair, integers widened to float.
    py::dict columns;
    const py::object by_position = table.attr("iloc");
    const py::ssize_t n_columns = py::len(table.attr("columns"));
    for (py::ssize_t j = 0; j < n_columns; ++j) {
        const py::object values = by_position[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), j)];
        // With allow_fill, each -1 in the indexer yields the array's missing value. Columns are
        // keyed by position so duplicate names cannot collapse, and the real names are set
        // afterwards.
        columns[py::int_(j)] = values.attr("array").attr("take")(indexer, "allow_fill"_a = true);
    }
    py::object out = bridge::pandas().attr("DataFrame")(columns, "index"_a = grid);
    out.attr("columns") = table.attr("columns");
    return out;
}

std::vector<double> accrual_years(std::span<const std::int64_t> ns) {
    // n dates give n - 1 gaps, and no dates give none. A Friday to the next Monday counts 3
    // calendar days before conversion to years.
    std::vector<double> years(ns.empty() ? 0 : ns.size() - 1);
    for (std::size_t i = 0; i < years.size(); ++i)
        years[i] = core::act365_years(core::days_from_nanoseconds(ns[i + 1]) - core::days_from_nanoseconds(ns[i]));
    return years;
}

py::object downgrade_fillna(py::object chinabond_data, py::object data_list) {
    require_record_frame(chinabond_data, "chinabond_data");
    // Cells of the data_list columns on rows rated "C" become 0; the write happens only when some
    // row is rated "C".
    const std::vector<char> rated_c = equal_to(chinabond_data[kRating], "C");
    if (std::find(rated_c.begin(), rated_c.end(), 1) != rated_c.end())
        bridge::set_item(chinabond_data.attr("loc"), py::make_tuple(bool_array(rated_c), data_list), py::int_(0));
    py::object ratings = chinabond_data[kRating];

    const std::vector<char> gap_rows =
        flags_of(chinabond_data[data_list].attr("isna")().attr("any")("axis"_a = 1));
    // With no gap in the data_list columns, the table is returned as it is. The "C" fill has
    // already been written into the caller's frame.
    if (std::find(gap_rows.begin(), gap_rows.end(), 1) == gap_rows.end()) return chinabond_data;

    py::object index = chinabond_data.attr("index");
    // The bond level is found by name, and the date level is the other of the two levels that
    // require_record_frame demands.
    const std::size_t bond_level = bridge::level_number(index, "order_book_id");
    const bridge::LevelCodes bonds = bridge::complete_level_codes(index, bond_level);
    const bridge::LevelCodes date_codes = bridge::complete_level_codes(index, 1 - bond_level);
    const bridge::Int64Values level_dates = bridge::nanoseconds(date_codes.labels());
    // Each row's date in nanoseconds, looked up through its level code.
    std::vector<std::int64_t> dates(date_codes.size());
    for (std::size_t i = 0; i < dates.size(); ++i)
        dates[i] = level_dates.span()[static_cast<std::size_t>(date_codes.span()[i])];
    const std::span<const std::int64_t> row_dates(dates);
    std::vector<char> candidates(bonds.n_labels(), 0);
    // A bond becomes a candidate when any of its rows has a gap.
    for (std::size_t i = 0; i < gap_rows.size(); ++i)
        if (gap_rows[i]) candidates[static_cast<std::size_t>(bonds.span()[i])] = 1;

    // Rating labels as codes, -1 where missing.
    const ObjectCodes codes = factorize(ratings);
    const py::list& labels = codes.labels;
    // complete_ratings takes each row's bond, the row dates, the rating codes and the candidates.
    // Its per-bond `completed` flags decide the rest; if no bond is completed, the table is
    // returned as it is.
    const core::CompletedRatings completed =
        core::complete_ratings(bonds.span(), bonds.n_labels(), row_dates, codes.codes, candidates);
    if (std::find(completed.completed.begin(), completed.completed.end(), 1) == completed.completed.end())
        return chinabond_data;

    // Scores of the ratings the completed bonds carry, and the completed ratings written back.
    std::vector<std::int64_t> scores(py::len(labels), 0);
    std::vector<char> scored(scores.size(), 0);
    const py::object score = global("credit_sector_score");
    bridge::ObjectColumn written(ratings);
    // Every row of a completed bond is rewritten with its completed rating. credit_sector_score,
    // read from the module at this call, runs once per distinct label, and the scores feed
    // downgraded_groups.
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (!completed.completed[static_cast<std::size_t>(bonds.span()[i])]) continue;
        const auto code = static_cast<std::size_t>(completed.ratings[i]);
        const py::object label = labels[code];
        if (!scored[code]) {
            scores[code] = score(label).cast<std::int64_t>();
            scored[code] = 1;
        }
        written.set(i, label);
    }
    // The rewritten ratings replace the whole column.
    bridge::set_item(chinabond_data, py::str(kRating), written.array());

    const std::vector<char> downgraded =
        core::downgraded_groups(bonds.span(), bonds.n_labels(), row_dates, completed, scores);
    std::vector<std::int64_t> rows;
    // All rows of a downgraded bond are taken, not only its gap rows; the loop below picks their
    // NaN cells.
    for (std::size_t i = 0; i < gap_rows.size(); ++i)
        if (downgraded[static_cast<std::size_t>(bonds.span()[i])]) rows.push_back(static_cast<std::int64_t>(i));
    if (rows.empty()) return chinabond_data;

    // Every gap of a downgraded bond, in every column, becomes 0.
    const py::array_t<std::int64_t> row_positions = bridge::positions_array(rows);
    py::object iloc = chinabond_data.attr("iloc");
    const py::object gaps = iloc[row_positions].attr("isna")().attr("to_numpy")();
    const py::ssize_t n_columns = py::len(chinabond_data.attr("columns"));
    // For example, with rows 4 and 9 belonging to a downgraded bond and ytm missing only on row 9,
    // only row 9's ytm is set.
    for (py::ssize_t j = 0; j < n_columns; ++j) {
        const std::vector<char> gap = flags_of(gaps[py::make_tuple(py::ellipsis(), j)]);
        std::vector<std::int64_t> filled;
        for (std::size_t k = 0; k < gap.size(); ++k)
            if (gap[k]) filled.push_back(rows[k]);
        if (filled.empty()) continue;
        bridge::set_item(iloc, py::make_tuple(bridge::positions_array(filled), j),
                         py::int_(0));
    }
    return chinabond_data;
}

Valuations fetch_valuations(const py::object& bond_list, py::object start_date, py::object end_date) {
    start_date = bridge::date_argument(start_date, "start_date");
    end_date = bridge::date_argument(end_date, "end_date");
    const py::object bond = bond_client();
    // The window starts one trading date early, so the first requested date has a predecessor for
    // its changes.
    const py::object previous_start_date = bond.attr("get_previous_trading_date")(start_date);
    const py::list fields = py::cast(std::vector<std::string>{
        "ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment", kRating});
    Valuations out;
    out.table = bond_data().attr("get_chinabond_valuation")(bond_list, fields, previous_start_date, end_date);
    out.trading_dates = bond.attr("get_trading_dates")(previous_start_date, end_date);
    out.dates = bridge::date_index(out.trading_dates, "the trading dates");
    // No table, or an empty one, raises MissingData naming the bonds and dates.
    if (out.table.is_none() || py::len(out.table) == 0) {
        bridge::raise_missing_data(kValuationLabel, py::list(bond_list), py::list(out.dates));
    }
    // Dates on which no bond has a valuation: every bond gets a row on every trading date.
    const py::object index = out.table.attr("index");
    if (!out.dates.attr("isin")(index.attr("get_level_values")(1)).attr("all")().cast<bool>()) {
        // The grid uses the bonds the table holds, so a requested bond with no valuation at all
        // stays absent here.
        py::object bonds = index.attr("get_level_values")(0).attr("unique")();
        py::object full = bridge::pandas().attr("MultiIndex").attr("from_product")(
            py::make_tuple(bonds, out.dates), "names"_a = index.attr("names"));
        out.table = on_grid(out.table, bonds, out.dates, full);
    }
    return out;
}

py::tuple chinabond_data_preprocessing(py::object bond_list, py::object start_date, py::object end_date) {
    const Valuations valuations = fetch_valuations(bond_list, start_date, end_date);
    const py::object& trading_dates = valuations.trading_dates;
    const py::object& dates = valuations.dates;
    // The answer is the source's; the working table is a copy with cleaned ratings.
    py::object table = valuations.table.attr("assign")(
        **py::dict(py::arg(kRating) = cleaned_ratings(valuations.table[kRating])));
    const py::object index = table.attr("index");

    const bridge::LevelCodes bonds = bridge::complete_level_codes(index, 0);
    // valuation_changes compares each row with the previous row of the same bond, found here; the
    // four columns it yields are added below.
    const auto previous = core::previous_in_group(bonds.span(), bonds.n_labels());
    const auto values = [&](const char* name) { return bridge::SeriesValues(table[name]); };
    core::ValuationChanges changes =
        core::valuation_changes(previous, values("ytm").span(), values("modified_duration").span(),
                                values("dirty_price_eod").span(), values("accrued_interest_eod").span());
    // Moves each change vector into its array, so `changes` is spent once the columns are added.
    const auto add_column = [&](const char* name, std::vector<double>& values) {
        bridge::set_item(table, py::str(name), bridge::to_array(std::move(values)));
    };
    add_column("accrued_interest_change", changes.accrued_interest_change);
    add_column("delta_ytm", changes.delta_ytm);
    add_column("previous_dirty_price_eod", changes.previous_dirty_price);
    add_column("previous_modified_duration", changes.previous_modified_duration);

    const py::list gap_fields = py::cast(
        std::vector<std::string>{"ytm", "modified_duration", "accrued_interest_change", "period_of_repayment"});
    // Fills the working copy in place; the frame it returns is that same table, so the result is
    // not kept.
    downgrade_fillna(table, gap_fields);

    const py::tuple curve = get_yield_curve_data(table, trading_dates);
    // Differences of the second curve item down its rows, dropping the first row, which has no
    // predecessor.
    py::object interest_rate_change_df = from_position(curve[1].attr("diff")(), 1);

    // Only the window's own dates remain, on the caller's bonds: the day before only based the changes.
    py::object window = from_position(dates, 1);
    py::object grid = bridge::pandas().attr("MultiIndex").attr("from_product")(
        py::make_tuple(bond_list, window), "names"_a = py::make_tuple("order_book_ids", "date"));
    // Requested bonds absent from the table get all-missing rows on the grid.
    py::object chinabond_data = on_grid(table, bond_list, window, grid);

    // `dates` includes the extra leading date, so there is one accrual interval per window date.
    const std::vector<double> years = accrual_years(bridge::nanoseconds(dates).span());
    const bridge::SeriesValues ytm(chinabond_data["ytm"]);
    std::vector<double> static_return(ytm.size());
    // Rows run through the window's dates bond after bond.
    for (std::size_t i = 0; i < static_return.size(); ++i)
        static_return[i] = ytm.span()[i] * years[i % years.size()];
    bridge::set_item(chinabond_data, py::str("static_return"), bridge::to_array(std::move(static_return)));
    // Returns the grid table with static_return, the first curve item, and the rate changes.
    return py::make_tuple(chinabond_data, curve[0], interest_rate_change_df);
}

}  // namespace kestrum::campisi
