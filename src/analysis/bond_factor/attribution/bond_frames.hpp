#pragma once

// What the bond factor engine shares between its steps: tables indexed by (order_book_id, date)
// laid on common axes for joins in core, argument checks, the module's own names looked up at
// call time, and the pieces of its messages.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/errors.hpp"
#include "bridge/modules.hpp"
#include "core/panel.hpp"
#include "core/row_keys.hpp"

namespace kestrum::attribution {

namespace py = pybind11;
namespace bridge = kestrum::bridge;

// Several tables' (order_book_id, date) rows on shared axes: the sorted union of their bond labels
// and of their dates.
struct BondDateAxes {
    py::object bonds;                  // pandas Index of bond labels
    std::vector<std::int64_t> dates;   // nanoseconds, ascending, each once
    std::vector<std::vector<core::RowKey>> keys;  // per table, per row; -1 codes for a missing label
    std::vector<core::KeyLookup> lookups;          // per table: the row of a key

    // Position of a timestamp on the date axis, -1 when absent.
    std::int32_t date_code(std::int64_t ns) const;
    std::size_t n_bonds() const;
    std::size_t n_dates() const { return dates.size(); }
    // The row of `key` in table `table`, -1 when it has none.
    std::int64_t row(std::size_t table, core::RowKey key) const { return lookups[table].find(key); }
    // The sorted union of the tables' keys.
    std::vector<core::RowKey> union_of(std::initializer_list<std::size_t> tables) const;
    // A MultiIndex (order_book_id, date) of the given keys.
    py::object index(std::span<const core::RowKey> rows) const;
};

// `indexes` are two-level indexes, bonds on level 0 and dates on level 1. A repeated row key in
// any of them is refused with ValueError naming `what`.
BondDateAxes bond_date_axes(std::initializer_list<py::handle> indexes, const char* what);

// The "date" level of an (order_book_id, date) index: a DatetimeIndex named "date" of nanosecond
// timestamps.
py::object date_level(std::span<const std::int64_t> ns);

// TypeError naming the parameter unless `value` (a Series or DataFrame) is indexed by the two
// levels (order_book_id, date): a MultiIndex of two levels whose first holds no dates.
void require_bond_date_index(py::handle value, const char* parameter);

// The values of an index or Series of numbers (tenors, times to payment) as floats, read as every
// number column is; TypeError naming `what` for dates, text and other values that are no numbers.
std::vector<double> numbers_of(py::handle values, const char* what);

// The same read of a Series' index and values where many small Series are read one after another
// (a day's cash flows): the arrays pandas holds for the index and for the Series' one block,
// uncopied and reached without a Python-level call, when they are contiguous float64 arrays; else
// numbers_of's checked conversion. The spans live as long as `keep`, which holds what they read.
struct HeldSeries {
    std::span<const double> index, values;
};
HeldSeries held_series(py::handle series, const char* index_what, const char* values_what,
                       std::vector<py::object>& keep);

// The module's own names are read as they stand at the call (so that the timed versions run and a
// replaced function is the one called).
using bridge::global;

// Calendar date of a date-like as YYYY-MM-DD; the first three items of a sequence joined by ",".
std::string ymd(py::handle date);
std::string first_three(py::handle items);
using bridge::text_of;

}  // namespace kestrum::attribution
