/*
 * Builds the messages behind the header's inline require checks and throws them: length, shape and
 * code errors as ShapeMismatch, and a missing date or an unusable integer as OutOfRange. The
 * inline checks therefore only compare and branch, and call here just to fail.
 * first_descending_row scans the rows once, keeps the last counted key of each group, and reports
 * the first row that breaks ascending order.
 */
#include "core/checks.hpp"

#include <limits>
#include <string>
#include <vector>

namespace kestrum::core {

void throw_length_mismatch(const char* what, std::size_t actual, std::size_t expected) {
    throw ShapeMismatch(std::string(what) + " has " + std::to_string(actual) + " values, expected " +
                        std::to_string(expected));
}

void throw_shape_mismatch(const char* what, PanelView panel, std::size_t rows, std::size_t cols) {
    throw ShapeMismatch(std::string(what) + " has " + std::to_string(panel.rows) + " rows and " +
                        std::to_string(panel.cols) + " columns, expected " + std::to_string(rows) +
                        " and " + std::to_string(cols));
}

void throw_code_out_of_range(const char* what, std::int64_t code, std::size_t n) {
    throw ShapeMismatch(std::string(what) + " holds the position " + std::to_string(code) +
                        ", outside [0, " + std::to_string(n) + ")");
}

void throw_missing_date(const char* what) { throw OutOfRange(std::string(what) + " is missing: a date is required"); }

void throw_not_an_integer_within(const char* what, double value, std::int64_t low, std::int64_t high) {
    throw OutOfRange(std::string(what) + " is " + std::to_string(value) + ", not a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high));
}

std::int64_t first_descending_row(std::span<const std::int64_t> groups, std::span<const std::int64_t> keys,
                                  std::size_t n_groups, std::int64_t skipped) {
    require_length("the keys of the grouped rows", keys.size(), groups.size());
    // The lowest int64 marks a group that has not yet counted a row, so that group's first key is
    // never compared.
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> last(n_groups, kNone);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Rows without a group and rows with the skipped key neither trigger a result nor update
        // their group's last key.
        if (groups[i] < 0 || keys[i] == skipped) continue;
        // Checked after the skip test, so a negative group never throws, while a group at or above
        // n_groups throws before last is indexed.
        require_code("a row's group", groups[i], n_groups);
        std::int64_t& seen = last[static_cast<std::size_t>(groups[i])];
        // Only a strictly lower key counts, so equal keys pass. For groups {0,1,0,1} and keys
        // {1,5,2,4}, row 3 of group 1 has 4 < 5, so 3 is returned.
        if (seen != kNone && keys[i] < seen) return static_cast<std::int64_t>(i);
        seen = keys[i];
    }
    return -1;
}

}  // namespace kestrum::core
