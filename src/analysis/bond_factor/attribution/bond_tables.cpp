/*
 * Builds per-date tables of bonds from basic_infos and ChinaBond valuations. BondUniverse fixes
 * each bond's position as its row in basic_infos. Valuations groups a valuation table's rows by
 * date under those positions. BondTableInputs reads every bond's terms once: coupon method, dates,
 * coupon rate changes, prepayment and options. table_at then picks, for one date, each bond with a
 * short valuation row and keeps those core::bond_day marks as tabled. frame turns that BondTable
 * into basic_infos' columns plus the derived ones. The steps must run in this order: construct the
 * inputs, call table_at for a date, then pass its result to frame.
 */
#include "analysis/bond_factor/attribution/bond_tables.hpp"

#include <algorithm>
#include <cmath>

#include <pybind11/numpy.h>

#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/panel.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// The column is cast to float64 by pandas and then copied, so the vector outlives the frame.
std::vector<double> float_column(py::handle frame, const char* column) {
    const bridge::SeriesValues values(frame[py::str(column)].attr("astype")("float64"));
    return {values.span().begin(), values.span().end()};
}

// The mask is read as a numpy bool array and copied as 0/1 bytes.
std::vector<std::uint8_t> bool_values(py::handle mask) {
    const auto array = bridge::ensured<bridge::CArray<bool>>(mask.attr("to_numpy")("dtype"_a = "bool"));
    return {array.data(), array.data() + array.size()};
}

// The two levels of a (bond, date) index: the one named "date" and the other one.
std::pair<std::size_t, std::size_t> bond_and_date_levels(py::handle index, const char* table) {
    // Exactly two index names are required. The level named "date" gives the date level, and the
    // other one is the bond level.
    if (py::len(index.attr("names")) != 2) {
        throw py::value_error(std::string(table) + " must be indexed by (order_book_id, date)");
    }
    const std::size_t date_level = bridge::level_number(index, "date");
    // With only two levels, the bond level is 1 - date_level. For example, dates on level 0 put
    // bonds on level 1.
    return {1 - date_level, date_level};
}

template <typename T>
py::array_t<T> gathered(std::size_t n, auto&& value_of) {
    py::array_t<T> array(static_cast<py::ssize_t>(n));
    T* out = array.mutable_data();
    // value_of is called once for each position, in order, and fills a freshly allocated array.
    for (std::size_t i = 0; i < n; ++i) out[i] = value_of(i);
    return array;
}

void warn(const std::string& text) {
    // The logger is looked up through analysis_context each time, so a replaced logger is the one
    // that receives the message.
    bridge::imported<"kestrum.analysis.context">().attr("analysis_context").attr("logger").attr("warn")(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

BondUniverse::BondUniverse(py::handle basic_infos) : index(basic_infos.attr("index")) {
    // Position i is row i of basic_infos. frame relies on this when it takes basic_infos rows by
    // bond position.
    const py::list labels = index.attr("tolist")();
    ids.reserve(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        py::handle label = labels[i];
        // Bond ids must be str, since lookups are by std::string, and any other type is refused
        // with its type name.
        if (!PyUnicode_Check(label.ptr())) {
            throw py::type_error(std::string("bond identifiers must be str, got ") + Py_TYPE(label.ptr())->tp_name);
        }
        std::string id = label.cast<std::string>();
        // emplace fails on an id already present, so a repeated bond is refused rather than
        // overwritten.
        if (!position.emplace(id, static_cast<std::uint32_t>(i)).second) {
            throw py::value_error("basic_infos holds the bond " + id + " twice");
        }
        ids.push_back(std::move(id));
    }
}

std::vector<std::int32_t> BondUniverse::positions_of(py::handle labels) const {
    // builtins.list accepts any iterable of labels. Labels that are not str, or are not in the
    // universe, stay -1 rather than raising.
    const py::list values = py::module_::import("builtins").attr("list")(labels);
    std::vector<std::int32_t> positions(values.size(), -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        py::handle label = values[i];
        if (!PyUnicode_Check(label.ptr())) continue;
        const auto it = position.find(label.cast<std::string>());
        if (it != position.end()) positions[i] = static_cast<std::int32_t>(it->second);
    }
    return positions;
}

// short_kind selects both the parameter name used in errors and the short-only columns: dirty
// price, curve names and the has_curve mask.
Valuations::Valuations(py::handle table, const BondUniverse& universe, bool short_kind) {
    bridge::require_frame(table, short_kind ? "chinabond_valuation" : "chinabond_valuation_long");
    py::object index = table.attr("index");
    const auto [bond_level, date_level] = bond_and_date_levels(index, "a ChinaBond valuation");
    ttm = float_column(table, "time_to_maturity");
    ytm = float_column(table, "ytm");
    if (short_kind) {
        dirty_price = float_column(table, "dirty_price_eod");
        py::object curves = table[py::str("curve_name")];
        curve_names = curves.attr("to_numpy")("dtype"_a = "object");
        has_curve = bool_values(curves.attr("notna")());
    }

    // Rows grouped by the code of their date label; a missing date is a date of its own (NaT).
    const bridge::LevelCodes bonds(index, bond_level), date_codes(index, date_level);
    const std::vector<std::int32_t> bond_of_label = universe.positions_of(bonds.labels());
    const bridge::Int64Values date_of_label = bridge::nanoseconds(date_codes.labels());
    // Codes 0..n_labels-1 are real date labels. The extra slot n_labels collects rows whose date
    // code is -1.
    const std::size_t missing_date = date_codes.n_labels();
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> rows_of_label(missing_date + 1);
    std::vector<std::uint8_t> used(missing_date + 1, 0);
    for (std::size_t row = 0; row < bonds.size(); ++row) {
        const std::int64_t d = date_codes.span()[row];
        const std::size_t label = d < 0 ? missing_date : static_cast<std::size_t>(d);
        // A date is marked used even when none of its rows names a bond in the universe, so it
        // still counts as held.
        used[label] = 1;
        const std::int64_t b = bonds.span()[row];
        const std::int32_t bond = b < 0 ? -1 : bond_of_label[static_cast<std::size_t>(b)];
        // Rows for bonds outside the universe are dropped at this point.
        if (bond >= 0) rows_of_label[label].emplace_back(static_cast<std::uint32_t>(bond), static_cast<std::uint32_t>(row));
    }

    // Only dates some row carries count as held; a bond given twice on one date keeps its first
    // row in a long valuation and is refused in a short one.
    using bridge::kNaT;
    // seen_on records, for each bond, the last date on which it was given a row. Because each date
    // label is handled once, a match means a repeat within that date.
    std::vector<std::int64_t> seen_on(universe.ids.size(), kNaT);
    for (std::size_t label = 0; label <= missing_date; ++label) {
        if (!used[label]) continue;
        // The missing-date slot is stored under kNaT.
        const std::int64_t date = label == missing_date ? kNaT : date_of_label.span()[label];
        // Every used date gets an entry in rows_by_date, even an empty one.
        dates.insert(date);
        auto& rows = rows_by_date[date];
        for (const auto& [bond, row] : rows_of_label[label]) {
            // The kNaT guard is needed because seen_on starts at kNaT. Without it, every bond's
            // first row on the missing date would count as a repeat, so missing-date rows are all
            // kept.
            if (seen_on[bond] == date && date != kNaT) {
                if (short_kind) {
                    throw py::value_error("chinabond_valuation holds the bond " + universe.ids[bond] +
                                          " twice on one date");
                }
                continue;
            }
            seen_on[bond] = date;
            rows.emplace_back(bond, row);
        }
    }
}

// ---------------------------------------------------------------------------------------------

BondTableInputs::BondTableInputs(py::handle basic_infos, py::handle coupon_rate_adjustment,
                                 py::handle prepayment_infos, py::handle option_infos,
                                 const std::function<bool(const std::string&)>& has_initial,
                                 py::handle chinabond_valuation, py::handle chinabond_valuation_long)
    : basic_infos_(py::reinterpret_borrow<py::object>(basic_infos)),
      universe_((bridge::require_frame(basic_infos, "basic_infos"), basic_infos)),
      short_(chinabond_valuation, universe_, true) {
    const std::size_t n = universe_.ids.size();
    // The long valuation is optional. When it is None, long_ stays empty and table_at skips the
    // long part.
    if (!chinabond_valuation_long.is_none()) long_.emplace(chinabond_valuation_long, universe_, false);

    py::object methods = basic_infos[py::str("coupon_method")];
    py::list tabled_methods;
    tabled_methods.append(py::str("zero_coupon"));
    tabled_methods.append(py::str("fixed_rate"));
    // fixed_or_zero marks bonds whose coupon_method is zero_coupon or fixed_rate, and zero_coupon_
    // marks only the former.
    const auto fixed_or_zero = bool_values(methods.attr("isin")(tabled_methods));
    zero_coupon_ = bool_values(methods.attr("__eq__")(py::str("zero_coupon")));
    const auto frequency = float_column(basic_infos, "coupon_frequency");
    const auto maturity_year = float_column(basic_infos, "maturity_year");
    const auto value_date = bridge::civil_days(basic_infos[py::str("value_date")]);
    const auto maturity_date = bridge::civil_days(basic_infos[py::str("maturity_date")]);
    const auto initial_maturity = bridge::civil_days(basic_infos[py::str("initial_maturity_date")]);
    const py::object columns = basic_infos.attr("columns");
    // coupon_rate and par_value are optional columns. When one is absent, its accessor raises
    // KeyError only when it is actually used.
    if (columns.contains(py::str("coupon_rate"))) coupon_rate_ = float_column(basic_infos, "coupon_rate");
    if (columns.contains(py::str("par_value"))) par_value_ = float_column(basic_infos, "par_value");

    terms_.resize(n);
    regular_.resize(n);
    exercise_dates_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        core::BondTerms& t = terms_[i];
        t.fixed_or_zero = fixed_or_zero[i];
        t.value_date = value_date[i];
        t.maturity_date = maturity_date[i];
        t.coupon_frequency = frequency[i];
        // A change of maturity counts only when both dates are known and they differ.
        t.maturity_changed = initial_maturity[i] != core::kNoDate && maturity_date[i] != core::kNoDate &&
                             initial_maturity[i] != maturity_date[i];
        // has_initial is called once per bond id, in universe order.
        t.initial_missing = !has_initial(universe_.ids[i]);
        regular_[i] = core::whole_half_years(maturity_year[i]);
    }

    // A coupon rate counts as changed from the publication of its second known rate on.
    if (!coupon_rate_adjustment.is_none()) {
        bridge::require_frame(coupon_rate_adjustment, "coupon_rate_adjustment");
        py::object index = coupon_rate_adjustment.attr("index");
        const bridge::LevelCodes bonds(index, bridge::level_number(index, "order_book_id"));
        const auto bond_of_label = universe_.positions_of(bonds.labels());
        const auto rates = float_column(coupon_rate_adjustment, "coupon_rate");
        const auto published = bridge::civil_days(coupon_rate_adjustment[py::str("publish_date")]);
        std::vector<std::vector<core::Days>> publications(n);
        for (std::size_t row = 0; row < rates.size(); ++row) {
            const std::int64_t code = bonds.span()[row];
            // Rows are skipped when the bond label is missing, the rate is NaN, or the publication
            // date is unknown.
            if (code < 0 || std::isnan(rates[row]) || published[row] == core::kNoDate) continue;
            const std::int32_t bond = bond_of_label[static_cast<std::size_t>(code)];
            if (bond >= 0) publications[static_cast<std::size_t>(bond)].push_back(published[row]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            auto& days = publications[i];
            // A bond with fewer than two usable publications keeps its default rate_changed_from.
            if (days.size() < 2) continue;
            std::nth_element(days.begin(), days.begin() + 1, days.end());
            // nth_element places the two earliest days in the first two slots, and their maximum
            // is the second-earliest publication. Example: [30, 10, 20] gives 20, and [10, 10, 30]
            // gives 10.
            terms_[i].rate_changed_from = *std::max_element(days.begin(), days.begin() + 2);
        }
    }

    // Repaid in instalments: face-value repayments listed, unless exactly one ratio is known.
    prepayment_.assign(n, 0);
    if (!prepayment_infos.is_none()) {
        bridge::require_frame(prepayment_infos, "prepayment_infos");
        py::object index = prepayment_infos.attr("index");
        const bridge::LevelCodes bonds(index, bridge::level_number(index, "order_book_id"));
        const auto bond_of_label = universe_.positions_of(bonds.labels());
        // Only rows whose pay_type equals this face-value label are counted as repayment records.
        const auto face_value = bool_values(prepayment_infos[py::str("pay_type")].attr("__eq__")(py::str("面值还本")));
        const auto ratio_known = bool_values(prepayment_infos[py::str("prepay_ratio")].attr("notna")());
        std::vector<std::size_t> records(n), known(n);
        for (std::size_t row = 0; row < face_value.size(); ++row) {
            const std::int64_t code = bonds.span()[row];
            if (code < 0 || !face_value[row]) continue;
            const std::int32_t bond = bond_of_label[static_cast<std::size_t>(code)];
            if (bond < 0) continue;
            ++records[static_cast<std::size_t>(bond)];
            known[static_cast<std::size_t>(bond)] += ratio_known[row];
        }
        // A bond is marked when it has at least one such record and the count of records with a
        // known ratio is not exactly 1. Example: two records with both ratios known gives 1, one
        // record with its ratio known gives 0, and three records with none known gives 1.
        for (std::size_t i = 0; i < n; ++i) prepayment_[i] = records[i] > 0 && known[i] != 1;
    }

    if (!option_infos.is_none()) {
        bridge::require_frame(option_infos, "option_infos");
        // options_known_ is set whenever the table is given, even when it lists none of the
        // universe's bonds.
        options_known_ = true;
        const auto bond_of_row = universe_.positions_of(option_infos[py::str("order_book_id")]);
        const auto exercise = bridge::civil_days(option_infos[py::str("exec_date")]);
        for (std::size_t row = 0; row < bond_of_row.size(); ++row) {
            if (bond_of_row[row] < 0) continue;
            const auto bond = static_cast<std::size_t>(bond_of_row[row]);
            terms_[bond].option_listed = true;
            exercise_dates_[bond].push_back(exercise[row]);
        }
        // The exercise dates are copied into the terms only after every row is gathered, so each
        // bond's list is complete.
        for (std::size_t i = 0; i < n; ++i) terms_[i].exercise_dates = exercise_dates_[i];
    }
}

double BondTableInputs::coupon_rate(std::uint32_t bond) const {
    // This raises KeyError naming the column when basic_infos had no coupon_rate.
    if (!coupon_rate_) bridge::raise_key_error(py::str("coupon_rate"));
    return (*coupon_rate_)[bond];
}

double BondTableInputs::par_value(std::uint32_t bond) const {
    // This raises KeyError naming the column when basic_infos had no par_value.
    if (!par_value_) bridge::raise_key_error(py::str("par_value"));
    return (*par_value_)[bond];
}

// Returns nothing, after a warning, when the short valuation does not hold the date. A held date
// whose rows name no universe bond gives a table with no rows.
std::optional<BondTable> BondTableInputs::table_at(py::handle date) const {
    py::object stamp = bridge::date_argument(date, "date");
    const std::int64_t ns = stamp.attr("value").cast<std::int64_t>();
    const core::Days day = bridge::civil_day_of_nanoseconds(ns);
    // The warning text joins its prefix, the timestamp and the universe's index.
    const auto warning = [&](const char* what) {
        return std::string(what) + py::str(stamp).cast<std::string>() + " with " +
               py::str(universe_.index).cast<std::string>();
    };

    BondTable table;
    const std::size_t n = universe_.ids.size();
    std::vector<std::int64_t> long_row(n, -1);
    // The long date is checked before the short one, so a missing long valuation is warned about
    // even when the short one is missing too.
    if (long_) {
        if (long_->dates.contains(ns)) {
            table.has_long = true;
            if (const auto it = long_->rows_by_date.find(ns); it != long_->rows_by_date.end()) {
                for (const auto& [bond, row] : it->second) {
                    // Rows without a long time to maturity leave the long part.
                    if (!std::isnan(long_->ttm[row])) long_row[bond] = row;
                }
            }
        } else {
            warn(warning("no long valuation at date "));
        }
    }
    if (!short_.dates.contains(ns)) {
        warn(warning("no valuation at date "));
        return std::nullopt;
    }
    std::vector<std::int64_t> short_row(n, -1);
    if (const auto it = short_.rows_by_date.find(ns); it != short_.rows_by_date.end()) {
        for (const auto& [bond, row] : it->second) short_row[bond] = row;
    }

    for (std::uint32_t bond = 0; bond < n; ++bond) {
        // Without a short valuation the bond can have no row.
        if (short_row[bond] < 0) continue;
        const auto s = static_cast<std::size_t>(short_row[bond]);
        const core::BondQuote quote{short_.ttm[s], short_.ytm[s], static_cast<bool>(short_.has_curve[s]),
                                    long_row[bond] < 0 ? core::kMissing : long_->ttm[static_cast<std::size_t>(long_row[bond])]};
        // core::bond_day decides from the bond's terms, the day's quote and options_known_ whether
        // the bond enters the table.
        const core::BondDay row_day = core::bond_day(terms_[bond], quote, day, options_known_);
        if (row_day.tabled) table.rows.push_back({bond, static_cast<std::uint32_t>(s), long_row[bond], row_day});
    }
    return table;
}

py::object BondTableInputs::frame(const BondTable& table) const {
    const auto& rows = table.rows;
    const std::size_t n = rows.size();
    const auto positions = gathered<std::int64_t>(n, [&](std::size_t i) { return rows[i].bond; });
    // basic_infos rows are taken by universe position, which equals their row number.
    py::object basic = basic_infos_.attr("take")(positions);

    py::dict columns;
    const auto column = [&](const char* name, py::object values) { columns[py::str(name)] = values; };
    column("short_ttm", gathered<double>(n, [&](std::size_t i) { return short_.ttm[rows[i].short_row]; }));
    column("short_ytm", gathered<double>(n, [&](std::size_t i) { return short_.ytm[rows[i].short_row]; }));
    column("short_dirty_price",
           gathered<double>(n, [&](std::size_t i) { return short_.dirty_price[rows[i].short_row]; }));
    const auto short_rows = gathered<std::int64_t>(n, [&](std::size_t i) { return rows[i].short_row; });
    // Curve names are taken from the object array by the short rows, one for each tabled bond.
    column("curve_name", short_.curve_names.attr("take")(short_rows));
    // The long columns appear only when the long valuation held the date. Bonds without a long row
    // get kMissing.
    if (table.has_long) {
        const auto long_value = [&](const std::vector<double>& values, std::size_t i) {
            return rows[i].long_row < 0 ? core::kMissing : values[static_cast<std::size_t>(rows[i].long_row)];
        };
        column("long_ttm", gathered<double>(n, [&](std::size_t i) { return long_value(long_->ttm, i); }));
        column("long_ytm", gathered<double>(n, [&](std::size_t i) { return long_value(long_->ytm, i); }));
    }
    column("regular", gathered<bool>(n, [&](std::size_t i) { return regular_[rows[i].bond] != 0; }));
    column("with_option", gathered<bool>(n, [&](std::size_t i) { return rows[i].day.with_option; }));
    std::vector<core::Days> maturities(n);
    for (std::size_t i = 0; i < n; ++i) maturities[i] = rows[i].day.short_maturity;
    // The short maturities are stored as datetime64 values.
    column("short_maturity_date", bridge::datetime_index(maturities).attr("values"));
    column("coupon_interval", gathered<double>(n, [&](std::size_t i) { return rows[i].day.coupon_interval; }));
    column("total_payment_number",
           gathered<double>(n, [&](std::size_t i) { return rows[i].day.payment_count; }));
    column("rebuild", gathered<bool>(n, [&](std::size_t i) { return rows[i].day.rebuild; }));
    column("prepayment", gathered<bool>(n, [&](std::size_t i) { return prepayment_[rows[i].bond] != 0; }));
    // The index is renamed order_book_id and also stored as a column of object dtype.
    py::object index = basic.attr("index").attr("rename")("order_book_id");
    column("order_book_id", index.attr("to_numpy")("dtype"_a = "object"));

    py::object pd = bridge::pandas();
    py::object extra = pd.attr("DataFrame")(columns, "index"_a = index);
    // Both parts get the renamed index, so the column-wise concat lines them up row for row.
    basic.attr("index") = index;
    return pd.attr("concat")(py::make_tuple(basic, extra), "axis"_a = 1);
}

// ---------------------------------------------------------------------------------------------

py::object get_chinabond_short_maturity_date(py::handle bond_information, py::handle date) {
    bridge::require_frame(bond_information, "bond_information");
    const core::Days day = bridge::day_of(date, "date");
    py::list needed;
    for (const char* name : {"value_date", "short_ttm", "coupon_frequency", "coupon_interval"}) needed.append(name);
    // Rows missing any of the four columns are dropped, and then only those with a positive
    // coupon_frequency are kept.
    py::object rows = bond_information[needed].attr("dropna")();
    rows = rows[rows[py::str("coupon_frequency")].attr("__gt__")(0)];
    const auto value_date = bridge::civil_days(rows[py::str("value_date")]);
    const auto short_ttm = float_column(rows, "short_ttm");
    std::vector<core::Days> implied(value_date.size());
    for (std::size_t i = 0; i < implied.size(); ++i) {
        // Each implied maturity comes from the value date, the short time to maturity and the
        // requested day.
        implied[i] = core::implied_maturity(value_date[i], short_ttm[i], day);
    }
    // The result is indexed by the surviving rows of bond_information, in their order.
    return bridge::pandas().attr("Series")(bridge::datetime_index(implied).attr("values"),
                                          "index"_a = rows.attr("index"));
}

}  // namespace kestrum::attribution
