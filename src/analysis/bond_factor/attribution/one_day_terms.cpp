// calc_one_day_attribution_terms: one day's terms of every bond from that day's tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/day_terms.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "core/panel.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// The day's tables on one axis of bonds: the union of their indexes as pandas' Index.union lays it
// taken in table order, and each table's row of every bond (-1 for none).
struct DayAxis {
    // A pandas Index of the union, which is used as the universe every row number below refers to.
    py::object bonds;
    // rows[t][b] is the row of bond b in table t, or -1 when that table does not hold b.
    std::vector<std::vector<std::int64_t>> rows;  // per table
};

// The labels of an object Index of text in strictly ascending order, read once; nothing for any
// other index, and for text without a UTF-8 form.
struct TextLabels {
    // The Python strings stay referenced here because each view in `text` points into the UTF-8
    // buffer that CPython caches on its string, so a view is valid only while `objects` holds it.
    py::list objects;
    std::vector<std::string_view> text;
};

// Only an exact pandas.Index qualifies, not a subclass or MultiIndex, and its dtype is compared by
// identity with the cached object dtype.
std::optional<TextLabels> ascending_text(py::handle index) {
    static const py::object object_dtype = bridge::numpy().attr("dtype")("O");
    if (Py_TYPE(index.ptr()) != reinterpret_cast<PyTypeObject*>(bridge::imported_attr<"pandas", "Index">().ptr()) ||
        index.attr("dtype").ptr() != object_dtype.ptr()) {
        return std::nullopt;
    }
    // tolist is called once, so every label is converted a single time and the views below share
    // that list.
    TextLabels labels{index.attr("tolist")(), {}};
    labels.text.reserve(labels.objects.size());
    for (py::handle label : labels.objects) {
        Py_ssize_t size = 0;
        // A non-exact str yields nullptr with no error set, and a string without a UTF-8 form
        // (such as one with a lone surrogate) yields nullptr with an error, which must be cleared
        // before returning to Python.
        const char* utf8 = PyUnicode_CheckExact(label.ptr()) ? PyUnicode_AsUTF8AndSize(label.ptr(), &size) : nullptr;
        if (utf8 == nullptr) {
            PyErr_Clear();
            return std::nullopt;
        }
        const std::string_view text(utf8, static_cast<std::size_t>(size));
        // Strict order refuses duplicates too: labels ["A", "A"] or ["B", "A"] give nothing, so
        // the caller falls back to pandas' union, and rows_of then rejects the repeat.
        if (!labels.text.empty() && !(labels.text.back() < text)) return std::nullopt;
        labels.text.push_back(text);
    }
    return labels;
}

// Ascending identifiers joined in C++ by one merge: pandas' union of such indexes is their sorted
// union, and text orders by UTF-8 bytes as Python orders it by code points. Nothing for any other
// index.
std::optional<DayAxis> text_axis(std::span<const py::object> indexes) {
    // A single unqualified table sends the whole day to the pandas path, since one merge needs
    // every table sorted.
    std::vector<TextLabels> tables;
    for (const py::object& index : indexes) {
        auto labels = ascending_text(index);
        if (!labels) return std::nullopt;
        tables.push_back(std::move(*labels));
    }
    py::list bonds;
    DayAxis axis{py::none(), std::vector<std::vector<std::int64_t>>(tables.size())};
    std::vector<std::size_t> head(tables.size(), 0);
    // Each pass takes the smallest head label across tables. The strict < keeps the first table on
    // ties, so the appended object comes from the earliest table holding the label. Example:
    // ["a","c"] and ["b","c"] give bonds a,b,c with rows[0] = 0,-1,1 and rows[1] = -1,0,1.
    for (;;) {
        const TextLabels* least = nullptr;
        std::size_t least_row = 0;
        for (std::size_t t = 0; t < tables.size(); ++t) {
            if (head[t] == tables[t].text.size()) continue;
            if (least == nullptr || tables[t].text[head[t]] < least->text[least_row]) {
                least = &tables[t];
                least_row = head[t];
            }
        }
        // Every table exhausted ends the merge.
        if (least == nullptr) break;
        const std::string_view label = least->text[least_row];
        bonds.append(least->objects[least_row]);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            // A table advances only when its head equals the label, and strict ascent means at
            // most one row per table matches.
            const bool here = head[t] < tables[t].text.size() && tables[t].text[head[t]] == label;
            axis.rows[t].push_back(here ? static_cast<std::int64_t>(head[t]++) : -1);
        }
    }
    // Object dtype keeps the labels as Python objects rather than letting pandas infer another
    // dtype.
    axis.bonds = bridge::pandas().attr("Index")(bonds, "dtype"_a = "object");
    return axis;
}

// Positions in `universe` of each row of the table. A repeated identifier is refused by the
// caller's argument name, because a position lookup could not tell its rows apart.
std::vector<std::int64_t> rows_of(py::handle table, py::handle universe, const char* parameter) {
    py::object index = table.attr("index");
    if (!py::bool_(index.attr("is_unique"))) {
        throw py::value_error(std::string(parameter) + " repeats an identifier");
    }
    return bridge::positions_in(index, universe);
}

// `tables` in the order of the union; any other index than ascending text is joined by pandas, and
// a table that repeats an identifier refused in the order the terms read the tables.
DayAxis day_axis(std::initializer_list<std::pair<py::handle, const char*>> tables) {
    std::vector<py::object> indexes;
    for (const auto& [table, name] : tables) indexes.push_back(table.attr("index"));
    if (auto axis = text_axis(indexes)) return std::move(*axis);
    // pandas' union, applied pairwise in table order starting from the first index.
    DayAxis axis{indexes[0], {}};
    for (std::size_t t = 1; t < indexes.size(); ++t) axis.bonds = axis.bonds.attr("union")(indexes[t]);
    axis.rows.resize(indexes.size());
    // Rows are stored at their table's position, but uniqueness is checked in the order 0,1,3,4,2
    // (principal_payment last), so the first repeating table in that order is the one named in the
    // error.
    for (const std::size_t t : {0, 1, 3, 4, 2}) {
        const auto& [table, name] = *(tables.begin() + t);
        axis.rows[t] = rows_of(table, axis.bonds, name);
    }
    return axis;
}

// A curve with the Series' index as abscissas and its values as ordinates, both read by numbers_of
// with `what` naming the argument.
core::LinearCurve series_curve(py::handle curve, const char* what) {
    return {numbers_of(curve.attr("index"), what), numbers_of(curve, what)};
}

// a's values followed by b's, so b's element i sits at a.size() + i.
std::vector<double> joined(std::span<const double> a, std::span<const double> b) {
    std::vector<double> out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

py::object calc_one_day_attribution_terms(py::object bond_information, py::object current_gov_curve,
                                          py::object current_valuations, py::object current_gov_spot_curve,
                                          py::object previous_exposures, py::object previous_valuations,
                                          py::object previous_gov_curve, py::object previous_gov_spot_curve,
                                          py::object previous_cash_flows, py::object principal_payment,
                                          py::object previous_curve_data) {
    // Every argument's kind is checked before any is read.
    bridge::require_frame(bond_information, "bond_information");
    bridge::require_frame(current_valuations, "current_valuations");
    bridge::require_frame(previous_valuations, "previous_valuations");
    bridge::require_frame(previous_exposures, "previous_exposures");
    bridge::require_frame(previous_curve_data, "previous_curve_data");
    bridge::require_series(current_gov_curve, "current_gov_curve");
    bridge::require_series(previous_gov_curve, "previous_gov_curve");
    bridge::require_series(current_gov_spot_curve, "current_gov_spot_curve");
    bridge::require_series(previous_gov_spot_curve, "previous_gov_spot_curve");
    bridge::require_series(principal_payment, "principal_payment");
    bridge::require_dict(previous_cash_flows, "previous_cash_flows");

    // The positions in this list fix the meaning of axis.rows below: 0 information, 1 current, 2
    // principal, 3 previous, 4 exposures.
    DayAxis axis = day_axis({{bond_information, "bond_information"},
                             {current_valuations, "current_valuations"},
                             {principal_payment, "principal_payment"},
                             {previous_valuations, "previous_valuations"},
                             {previous_exposures, "previous_exposures"}});
    const py::object& universe = axis.bonds;
    const std::size_t n = py::len(universe);
    DayRows rows(n);
    const std::vector<std::int64_t> information_row = std::move(axis.rows[0]);
    rows.current = std::move(axis.rows[1]);
    rows.principal = std::move(axis.rows[2]);
    rows.previous = std::move(axis.rows[3]);
    rows.exposure = std::move(axis.rows[4]);
    // Both days' valuations in one set of columns: the previous day's rows follow the current's.
    const auto offset = static_cast<std::int64_t>(py::len(current_valuations));
    for (std::int64_t& row : rows.previous) {
        if (row >= 0) row += offset;
    }
    // Inverse map from a bond_information row to its universe position, narrowed to int32; rows
    // never assigned keep -1.
    std::vector<std::int32_t> information_bonds(py::len(bond_information), -1);
    for (std::size_t b = 0; b < n; ++b) {
        if (information_row[b] >= 0) information_bonds[static_cast<std::size_t>(information_row[b])] = static_cast<std::int32_t>(b);
    }

    const ValuationColumns current(current_valuations), previous(previous_valuations);
    // Joined current-first, matching `offset`.
    const std::vector<double> clean = joined(current.clean.span(), previous.clean.span());
    const std::vector<double> dirty = joined(current.dirty.span(), previous.dirty.span());
    const std::vector<double> accrued = joined(current.accrued.span(), previous.accrued.span());
    const std::vector<double> ytm = joined(current.ytm.span(), previous.ytm.span());
    const std::vector<double> ttm = joined(current.ttm.span(), previous.ttm.span());
    const ExposureColumns exposures(previous_exposures);
    // Frequencies are read in bond_information's own row order, so they are reached through
    // information_row rather than the universe.
    const bridge::SeriesValues frequency(bond_information[py::str("coupon_frequency")]);
    const bridge::SeriesValues principal(principal_payment, "principal_payment");
    const TermColumns columns =
        term_columns(frequency.span(), {clean, dirty, accrued, ytm, ttm}, exposures, principal.span());

    const core::LinearCurve current_treasury = series_curve(current_gov_curve, "current_gov_curve");
    const core::LinearCurve previous_treasury = series_curve(previous_gov_curve, "previous_gov_curve");
    ValuationCurves curves(previous_curve_data, {});
    // start_day(0) is called before codes_of and before any curve is looked up in the lambda
    // below.
    curves.start_day(0);
    const std::vector<std::int32_t> curve_codes = curves.codes_of(previous.curve_names);

    // The caller's Series are read where they lie; the dict is looked up once per priced bond.
    std::vector<py::object> flows;
    // The universe's labels are listed lazily on the first lookup, so a day with no priced bond
    // never builds the list.
    py::list labels;
    const py::dict cash_flows = py::reinterpret_borrow<py::dict>(previous_cash_flows);
    const DaySources day{
        columns,
        rows,
        information_bonds,
        information_row,
        [&](std::int32_t bond) {
            BondFlow flow;
            if (labels.empty()) labels = universe.attr("tolist")();
            // A borrowed result. Null with no error means the bond is absent from the dict and its
            // flow stays unlisted; null with an error is raised.
            PyObject* pair = PyDict_GetItemWithError(cash_flows.ptr(), labels[static_cast<std::size_t>(bond)].ptr());
            if (pair == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return flow;
            }
            flow.listed = true;
            const py::handle entry(pair);
            // Each entry is a pair: [0] is the cash-flow Series or None (listed but not known),
            // and [1] is the regularity flag.
            py::object cash_flow = entry[py::int_(0)];
            if (cash_flow.is_none()) return flow;
            bridge::require_series(cash_flow, "previous_cash_flows");
            flow.known = true;
            flow.regular = bridge::truth(entry[py::int_(1)]);
            const HeldSeries held = held_series(cash_flow, "a cash flow's times to payment", "a cash flow", flows);
            flow.times = held.index;
            flow.amounts = held.values;
            // Times and amounts must pair up one to one.
            if (flow.times.size() != flow.amounts.size()) throw py::value_error("a cash flow's index and values differ in length");
            return flow;
        },
        [&](std::int64_t previous_row) -> const core::LinearCurve& {
            // previous_row is in the joined numbering, so the offset is removed to index
            // previous_valuations and its curve codes. Example: offset 3, row 4 → row 1.
            const auto row = static_cast<std::size_t>(previous_row - offset);
            return curves.curve(curve_codes[row], previous.curve_names, row);
        },
        previous_treasury,
        current_treasury,
        [&] {
            // The spot-curve change is taken by pandas subtraction, aligned on tenor labels and
            // computed only when day_terms calls this.
            py::object change = current_gov_spot_curve.attr("__sub__")(previous_gov_spot_curve);
            const bridge::SeriesValues values(change);
            return KeyTenors(change.attr("index")).move(values.span());
        },
    };
    DayTerms terms;
    day_terms(day, terms);
    // terms.bonds are universe positions of the bonds with terms; take turns them into their
    // labels in that order.
    std::vector<std::int64_t> positions(terms.bonds.begin(), terms.bonds.end());
    py::object index = universe.attr("take")(py::array_t<std::int64_t>(static_cast<py::ssize_t>(positions.size()), positions.data()));
    index = index.attr("rename")("order_book_id");
    return bridge::make_frame(term_panel(terms.terms), index, one_day_columns());
}

}  // namespace kestrum::attribution
