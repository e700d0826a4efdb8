#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/dates.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

// Inputs of a kernel that do not fit together: lengths or shapes that differ, or a code that
// points outside what it indexes. Checked at every entry point in every build, so that a caller's
// mistake never reads or writes outside a buffer; Python sees it as ValueError.
class ShapeMismatch : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A number a kernel cannot compute with: a date that is missing where one is required, a float
// that no integer of the needed range holds. Checked at entry like the shapes, so that no
// conversion or date arithmetic leaves its range; Python sees it as ValueError.
class OutOfRange : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

[[noreturn]] void throw_length_mismatch(const char* what, std::size_t actual, std::size_t expected);
[[noreturn]] void throw_shape_mismatch(const char* what, PanelView panel, std::size_t rows,
                                       std::size_t cols);
[[noreturn]] void throw_code_out_of_range(const char* what, std::int64_t code, std::size_t n);
[[noreturn]] void throw_missing_date(const char* what);
[[noreturn]] void throw_not_an_integer_within(const char* what, double value, std::int64_t low, std::int64_t high);

inline void require_length(const char* what, std::size_t actual, std::size_t expected) {
    if (actual != expected) [[unlikely]] throw_length_mismatch(what, actual, expected);
}

inline void require_shape(const char* what, PanelView panel, std::size_t rows, std::size_t cols) {
    if (panel.rows != rows || panel.cols != cols) [[unlikely]] throw_shape_mismatch(what, panel, rows, cols);
}

inline void require_rows(const char* what, PanelView panel, std::size_t rows) {
    if (panel.rows != rows) [[unlikely]] throw_shape_mismatch(what, panel, rows, panel.cols);
}

// 0 <= code < n.
inline void require_code(const char* what, std::int64_t code, std::size_t n) {
    if (code < 0 || static_cast<std::uint64_t>(code) >= n) [[unlikely]] throw_code_out_of_range(what, code, n);
}

// code < n; negative codes are allowed and mean "nowhere".
inline void require_code_or_none(const char* what, std::int64_t code, std::size_t n) {
    if (code >= 0 && static_cast<std::uint64_t>(code) >= n) [[unlikely]] throw_code_out_of_range(what, code, n);
}

inline void require_codes(const char* what, std::span<const std::int64_t> codes, std::size_t n) {
    for (const std::int64_t code : codes) require_code(what, code, n);
}

inline void require_codes_or_none(const char* what, std::span<const std::int64_t> codes, std::size_t n) {
    for (const std::int64_t code : codes) require_code_or_none(what, code, n);
}

inline void require_date(const char* what, Days date) {
    if (date == kNoDate) [[unlikely]] throw_missing_date(what);
}

// `value` as an integer when it is one within [low, high]; nullopt otherwise (NaN, infinities,
// fractions, and magnitudes no int64 holds included), before any conversion.
inline std::optional<std::int64_t> integer_within(double value, std::int64_t low, std::int64_t high) {
    if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high)) || value != std::trunc(value))
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The same where anything else is the caller's mistake: OutOfRange naming `what`. |low| and |high|
// must stay below 2^53, where every integer is a double.
inline std::int64_t require_integer_within(const char* what, double value, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> integer = integer_within(value, low, high);
    if (!integer) [[unlikely]] throw_not_an_integer_within(what, value, low, high);
    return *integer;
}

// The first row whose key lies below the key of the previous row of its group, or -1 when every
// group's rows are in ascending order. Rows of a negative group, and keys equal to `skipped` (a
// missing date), take no part. Groups are codes below `n_groups`.
std::int64_t first_descending_row(std::span<const std::int64_t> groups, std::span<const std::int64_t> keys,
                                  std::size_t n_groups, std::int64_t skipped);

}  // namespace kestrum::core
