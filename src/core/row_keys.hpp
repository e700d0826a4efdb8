#pragma once

// Tables keyed by (bond, date): each row's key as two codes into axes shared by the tables that
// are joined, the sorted union of several tables' keys, and the row of a key in one table.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace kestrum::core {

// Codes into a bond axis and a date axis; -1 where a row's label is missing.
struct RowKey {
    std::int32_t bond = -1;
    std::int32_t date = -1;
    bool operator==(const RowKey&) const = default;
};

// One key on two rows of a table: a join could not tell them apart.
class DuplicateKey : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The row of each key of one table. A key with a missing code is never found.
class KeyLookup {
public:
    // Throws DuplicateKey when two rows share a complete key.
    KeyLookup(std::span<const RowKey> keys, std::size_t n_bonds, std::size_t n_dates);
    // -1 when the table has no such row.
    std::int64_t find(RowKey key) const;

private:
    std::uint64_t flat(RowKey key) const {
        return static_cast<std::uint64_t>(key.bond) * n_dates_ + static_cast<std::uint64_t>(key.date);
    }

    std::size_t n_dates_;
    bool dense_;
    std::vector<std::int32_t> grid_;  // dense: row + 1 per cell, 0 for none
    std::unordered_map<std::uint64_t, std::int64_t> sparse_;
};

// The complete keys of any of the tables, each once, ordered by bond code and then date code.
std::vector<RowKey> sorted_union(std::span<const std::span<const RowKey>> tables, std::size_t n_bonds,
                                 std::size_t n_dates);

}  // namespace kestrum::core
