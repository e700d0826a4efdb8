/*
 * Lays several tables indexed by (order_book_id, date) on shared axes so that core code can join
 * them by integer keys. bond_date_axes gathers every table's bond labels through Index.union and
 * their dates into one sorted, de-duplicated nanosecond vector. It then recodes each table's rows
 * as RowKeys on those axes and builds one KeyLookup per table, refusing repeated rows.
 * BondDateAxes::index turns a set of keys back into a pandas MultiIndex. Beside this sit the
 * argument checks, the numeric reads (including held_series, which reads pandas' internal arrays
 * when they are already float64), and the text helpers used in messages.
 */
#include "analysis/bond_factor/attribution/bond_frames.hpp"

#include <algorithm>

#include <pybind11/numpy.h>

#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// pybind11 copies the vector's data into the new array, so the array does not depend on the
// vector's lifetime.
template <typename T>
py::array_t<T> array_of(const std::vector<T>& values) {
    return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

}  // namespace

// Binary search needs `dates` ascending and unique, which bond_date_axes ensures. Example: with
// dates [10, 20, 30], ns 20 gives 1 and ns 25 gives -1.
std::int32_t BondDateAxes::date_code(std::int64_t ns) const {
    const auto it = std::lower_bound(dates.begin(), dates.end(), ns);
    return it != dates.end() && *it == ns ? static_cast<std::int32_t>(it - dates.begin()) : -1;
}

std::size_t BondDateAxes::n_bonds() const { return py::len(bonds); }

// `tables` are positions in `keys`, in the order the indexes were given to bond_date_axes. The
// axis sizes bound the key codes for sorted_union.
std::vector<core::RowKey> BondDateAxes::union_of(std::initializer_list<std::size_t> tables) const {
    std::vector<std::span<const core::RowKey>> spans;
    for (const std::size_t t : tables) spans.emplace_back(keys[t]);
    return core::sorted_union(spans, n_bonds(), n_dates());
}

// A -1 code in a RowKey becomes a -1 code in the MultiIndex, which pandas shows as a missing
// label. verify_integrity=false skips pandas' checks, so the codes must already lie within the
// levels.
py::object BondDateAxes::index(std::span<const core::RowKey> rows) const {
    std::vector<std::int32_t> bond_codes(rows.size()), date_codes(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bond_codes[i] = rows[i].bond;
        date_codes[i] = rows[i].date;
    }
    return bridge::pandas().attr("MultiIndex")(
        "levels"_a = py::make_tuple(bonds, date_level(dates)),
        "codes"_a = py::make_tuple(array_of(bond_codes), array_of(date_codes)),
        "names"_a = py::make_tuple("order_book_id", "date"), "verify_integrity"_a = false);
}

// This works in two passes. The first collects every table's labels, so that both axes are
// complete before any row is coded. The second maps each table's level codes onto those axes.
BondDateAxes bond_date_axes(std::initializer_list<py::handle> indexes, const char* what) {
    BondDateAxes axes;
    std::vector<bridge::LevelCodes> bond_levels, date_levels;
    std::vector<std::vector<std::int64_t>> date_labels;
    for (py::handle index : indexes) {
        bond_levels.emplace_back(index, 0);
        date_levels.emplace_back(index, 1);
        const bridge::Int64Values ns = bridge::nanoseconds(date_levels.back().labels());
        // The date labels are kept per table for the second pass, and are also added to the shared
        // date axis.
        date_labels.emplace_back(ns.span().begin(), ns.span().end());
        axes.dates.insert(axes.dates.end(), ns.span().begin(), ns.span().end());
        const py::object& labels = bond_levels.back().labels();
        // The first index's bond labels are taken as they are, and each later index is merged in
        // with Index.union.
        axes.bonds = axes.bonds ? axes.bonds.attr("union")(labels) : labels;
    }
    std::sort(axes.dates.begin(), axes.dates.end());
    // Sorting and removing duplicates is what allows date_code to use binary search.
    axes.dates.erase(std::unique(axes.dates.begin(), axes.dates.end()), axes.dates.end());
    // With no indexes given, bonds would stay null. An empty object Index keeps n_bonds at 0
    // instead.
    if (!axes.bonds) axes.bonds = bridge::pandas().attr("Index")(py::list(), "dtype"_a = "object");

    for (std::size_t t = 0; t < bond_levels.size(); ++t) {
        // bond_of_label maps a table's own bond label position to its position on the shared bond
        // axis.
        const std::vector<std::int64_t> bond_of_label = bridge::positions_in(axes.bonds, bond_levels[t].labels());
        std::vector<std::int32_t> date_of_label;
        for (const std::int64_t ns : date_labels[t]) date_of_label.push_back(axes.date_code(ns));
        const auto bonds = bond_levels[t].span();
        const auto dates = date_levels[t].span();
        std::vector<core::RowKey>& keys = axes.keys.emplace_back(bonds.size());
        for (std::size_t row = 0; row < bonds.size(); ++row) {
            // A row whose level code is -1 keeps the default code of its RowKey, which marks the
            // missing label.
            if (bonds[row] >= 0) keys[row].bond = static_cast<std::int32_t>(bond_of_label[static_cast<std::size_t>(bonds[row])]);
            if (dates[row] >= 0) keys[row].date = date_of_label[static_cast<std::size_t>(dates[row])];
        }
        try {
            // KeyLookup refuses a key seen twice, and that refusal becomes a ValueError that names
            // the caller's table.
            axes.lookups.emplace_back(keys, axes.n_bonds(), axes.n_dates());
        } catch (const core::DuplicateKey&) {
            throw py::value_error(std::string(what) + " repeats an (order_book_id, date) row");
        }
    }
    return axes;
}

py::object date_level(std::span<const std::int64_t> ns) {
    // The nanoseconds are copied into an int64 array and then viewed as datetime64[ns], which
    // reinterprets them as timestamps without converting.
    py::array_t<std::int64_t> values(static_cast<py::ssize_t>(ns.size()), ns.data());
    return bridge::pandas().attr("DatetimeIndex")(values.attr("view")("datetime64[ns]"), "name"_a = "date");
}

// The check is two-staged: first a MultiIndex of exactly two levels, then a first level that is
// not a DatetimeIndex.
void require_bond_date_index(py::handle value, const char* parameter) {
    bridge::require_multiindex(value, parameter, 2);
    // Identifiers are never dates: dates in front are a table indexed (date, order_book_id).
    py::object first_level = value.attr("index").attr("levels")[py::int_(0)];
    if (py::isinstance(first_level, bridge::imported_attr<"pandas", "DatetimeIndex">())) {
        throw py::type_error(std::string(parameter) + " must be indexed by (order_book_id, date), got dates on its "
                             "first level: swap the levels (swaplevel) first");
    }
}

std::vector<double> numbers_of(py::handle values, const char* what) {
    // The checked float64 reading is copied into a vector the caller owns.
    const auto array = bridge::float64_array<bridge::CArray<double>>(values, what);
    return {array.data(), array.data() + array.size()};
}

namespace {

// This is a lookup that does not raise. A missing attribute gives a null object, which tests
// false. The error is cleared so that it does not surface at a later, unrelated Python call.
py::object attribute(py::handle owner, const py::str& name) {
    PyObject* value = PyObject_GetAttr(owner.ptr(), name.ptr());
    if (value == nullptr) PyErr_Clear();
    return py::reinterpret_steal<py::object>(value);
}

// The first item of a tuple or list of one or more items; None otherwise.
py::object first_of(const py::object& items) {
    // PyTuple_GET_ITEM and PyList_GET_ITEM return borrowed references, so they are borrowed rather
    // than stolen.
    if (items && PyTuple_Check(items.ptr()) && PyTuple_GET_SIZE(items.ptr()) > 0) {
        return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(items.ptr(), 0));
    }
    if (items && PyList_Check(items.ptr()) && PyList_GET_SIZE(items.ptr()) > 0) {
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), 0));
    }
    // Any other input, including a null object or an empty sequence, gives an empty handle that
    // tests false.
    return {};
}

// `held` when it is a one-dimensional contiguous float64 array, else the checked reading of
// `values` (`values()` makes it on demand).
template <typename Values>
std::span<const double> float64_span(py::object held, Values&& values, const char* what,
                                     std::vector<py::object>& keep) {
    using Buffer = py::array_t<double, py::array::c_style>;
    // Buffer::check_ accepts only a C-contiguous float64 array. Anything else, or a missing or
    // multi-dimensional array, falls back to the checked conversion of `values()`.
    if (!held || !Buffer::check_(held) || py::reinterpret_borrow<py::array>(held).ndim() != 1) {
        held = bridge::float64_array<bridge::CArray<double>>(values(), what);
    }
    const auto array = py::reinterpret_borrow<py::array>(held);
    const std::span<const double> numbers(static_cast<const double*>(array.data()), static_cast<std::size_t>(array.size()));
    // Holding the array in `keep` keeps its memory alive while the span points into it.
    keep.push_back(std::move(held));
    return numbers;
}

}  // namespace

// The fast path reads pandas internals: the manager's first axis as the index, and the values of
// its block when there is exactly one. Whatever is missing falls back to series.index, or to
// converting the whole Series.
HeldSeries held_series(py::handle series, const char* index_what, const char* values_what,
                       std::vector<py::object>& keep) {
    // The attribute names are created once, as static objects, and reused across the many calls.
    static const py::str manager_name("_mgr"), axes_name("axes"), blocks_name("blocks"), values_name("values"),
        data_name("_data");
    // A Series holds its manager: the index is its one axis, the values its one block's.
    py::object manager = attribute(series, manager_name);
    py::object index = manager ? first_of(attribute(manager, axes_name)) : py::object();
    if (!index) index = series.attr("index");
    py::object blocks = manager ? attribute(manager, blocks_name) : py::object();
    py::object values;
    // Only a manager with exactly one block yields values directly. Otherwise `values` stays null
    // and the Series is converted.
    if (blocks && PyTuple_Check(blocks.ptr()) && PyTuple_GET_SIZE(blocks.ptr()) == 1) {
        values = attribute(PyTuple_GET_ITEM(blocks.ptr(), 0), values_name);
    }
    HeldSeries held;
    // The index's `_data` array is tried first. The lambdas build the fallback object only when it
    // is needed.
    held.index = float64_span(attribute(index, data_name), [&] { return index; }, index_what, keep);
    held.values = float64_span(values, [&] { return py::reinterpret_borrow<py::object>(series); }, values_what, keep);
    return held;
}

// The value passes through pandas.Timestamp, so anything Timestamp accepts can be given.
std::string ymd(py::handle date) {
    return py::str(bridge::pandas().attr("Timestamp")(date).attr("strftime")("%Y-%m-%d")).cast<std::string>();
}

// Example: ["a", "b", "c", "d"] gives "a,b,c", and an empty sequence gives "".
std::string first_three(py::handle items) {
    std::string joined;
    int count = 0;
    for (py::handle item : items) {
        // The loop stops at the fourth item, so longer sequences are not read to the end.
        if (count == 3) break;
        if (count++) joined += ",";
        joined += text_of(item);
    }
    return joined;
}

}  // namespace kestrum::attribution
