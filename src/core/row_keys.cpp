/*
 * Indexes (bond, date) row keys for joins. KeyLookup maps each complete key to its row through a
 * flat bond-major grid when bonds times dates fit kDenseCells, and through a hash table otherwise.
 * sorted_union makes the same choice, either marking a presence grid or sorting and deduplicating.
 * Keys with a missing code are skipped throughout, and every other key is range-checked before it
 * indexes anything.
 */
#include "core/row_keys.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/checks.hpp"

namespace kestrum::core {

namespace {

// A grid of up to this many cells costs at most 64 MB and beats hashing by far; larger axes (many
// bonds over many years) fall back to a hash table.
constexpr std::uint64_t kDenseCells = std::uint64_t{1} << 24;

// -1 marks a missing code, so any negative code makes the key incomplete.
bool complete(RowKey key) { return key.bond >= 0 && key.date >= 0; }

void require_key(RowKey key, std::size_t n_bonds, std::size_t n_dates) {
    require_code("bond code", key.bond, n_bonds);
    require_code("date code", key.date, n_dates);
}

// Dividing kDenseCells by n_dates avoids overflowing n_bonds * n_dates. For example, 2 bonds over
// 1 << 24 dates gives 2 > 1, so the hash table is used. With no dates the grid is empty.
bool dense_axes(std::size_t n_bonds, std::size_t n_dates) {
    return n_dates == 0 || n_bonds <= kDenseCells / n_dates;
}

}  // namespace

KeyLookup::KeyLookup(std::span<const RowKey> keys, std::size_t n_bonds, std::size_t n_dates)
    : n_dates_(n_dates), dense_(dense_axes(n_bonds, n_dates)) {
    // Grid cells hold row + 1 as int32, so a table this large uses the hash table instead.
    if (keys.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) dense_ = false;
    if (dense_) {
        grid_.assign(n_bonds * n_dates, 0);
    } else {
        sparse_.reserve(keys.size());
    }
    for (std::size_t row = 0; row < keys.size(); ++row) {
        const RowKey key = keys[row];
        if (!complete(key)) continue;
        require_key(key, n_bonds, n_dates);
        bool fresh;
        if (dense_) {
            std::int32_t& cell = grid_[flat(key)];
            // 0 means empty, which is why rows are stored shifted by one.
            fresh = cell == 0;
            if (fresh) cell = static_cast<std::int32_t>(row + 1);
        } else {
            fresh = sparse_.emplace(flat(key), static_cast<std::int64_t>(row)).second;
        }
        if (!fresh) throw DuplicateKey("row " + std::to_string(row) + " repeats the key of an earlier row");
    }
}

std::int64_t KeyLookup::find(RowKey key) const {
    if (!complete(key)) return -1;
    const std::uint64_t cell = flat(key);
    // Undoing the shift turns an empty cell's 0 into -1.
    if (dense_) return cell < grid_.size() ? std::int64_t{grid_[cell]} - 1 : -1;
    const auto it = sparse_.find(cell);
    return it == sparse_.end() ? -1 : it->second;
}

std::vector<RowKey> sorted_union(std::span<const std::span<const RowKey>> tables, std::size_t n_bonds,
                                 std::size_t n_dates) {
    std::vector<RowKey> result;
    if (dense_axes(n_bonds, n_dates)) {
        std::vector<std::uint8_t> present(n_bonds * n_dates, 0);
        for (const auto& keys : tables) {
            for (const RowKey key : keys) {
                if (!complete(key)) continue;
                require_key(key, n_bonds, n_dates);
                present[static_cast<std::size_t>(key.bond) * n_dates + static_cast<std::size_t>(key.date)] = 1;
            }
        }
        // Walking the grid in flat order yields keys by bond and then date without sorting.
        for (std::size_t cell = 0; cell < present.size(); ++cell) {
            if (present[cell]) {
                result.push_back({static_cast<std::int32_t>(cell / n_dates), static_cast<std::int32_t>(cell % n_dates)});
            }
        }
        return result;
    }
    for (const auto& keys : tables) {
        for (const RowKey key : keys) {
            if (complete(key)) result.push_back(key);
        }
    }
    std::sort(result.begin(), result.end(),
              [](RowKey a, RowKey b) { return a.bond != b.bond ? a.bond < b.bond : a.date < b.date; });
    // unique removes only adjacent repeats, which the sort has just brought together.
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

}  // namespace kestrum::core
