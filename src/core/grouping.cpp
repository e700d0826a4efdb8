/*
 * Groups, looks up and reorders rows of integer codes, where codes in [0, n) name groups and -1
 * marks a row that belongs to none wherever the none-tolerant checks admit it. group_rows lays out
 * each group's rows by counting sort, and sort_within_groups then orders each group by a key.
 * group_sums totals weights and weighted values per group, and match_pairs indexes two-part keys
 * for lookup. The forward fills carry the latest present value within a group. ordered_rows
 * returns a stable lexicographic permutation, radix-sorting packed keys when they fit in 64 bits.
 */
#include "core/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/checks.hpp"

namespace kestrum::core {

// Consumes the sums: a group no row named gets `empty` in place of its product sum. A group whose
// rows all had missing products keeps 0, because rows counts every row of the group.
std::vector<double> GroupSums::products_or(double empty) && {
    for (std::size_t g = 0; g < rows.size(); ++g)
        if (rows[g] == 0) products[g] = empty;
    return std::move(products);
}

GroupSums group_sums(std::span<const std::int64_t> groups, std::span<const double> weights,
                     std::span<const double> values, std::size_t n_groups) {
    require_length("weights", weights.size(), groups.size());
    require_length("values", values.size(), groups.size());
    GroupSums sums{std::vector<double>(n_groups, 0.0), std::vector<double>(n_groups, 0.0),
                   std::vector<std::size_t>(n_groups, 0)};
    // The code check runs per row, so an out-of-range code throws partway through. A missing
    // weight and a missing product are skipped on their own: a row with a weight but a NaN value
    // still adds its weight.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        require_code_or_none("groups", groups[i], n_groups);
        if (groups[i] < 0) continue;
        const auto g = static_cast<std::size_t>(groups[i]);
        ++sums.rows[g];
        const double weight = weights[i], product = weights[i] * values[i];
        if (!std::isnan(weight)) sums.weights[g] += weight;
        if (!std::isnan(product)) sums.products[g] += product;
    }
    return sums;
}

// Counting sort: group g's rows lie at start[g] .. start[g + 1], ascending. Example: codes {1, -1,
// 0, 1} with 2 groups give start {0, 1, 3} and rows {2, 0, 3}. n_rows keeps the full length of
// codes, -1 rows included, since key spans are indexed by row.
RowGroups group_rows(std::span<const std::int64_t> codes, std::size_t n_groups) {
    RowGroups groups{std::vector<std::size_t>(n_groups + 1, 0), {}, codes.size()};
    for (const std::int64_t code : codes) {
        require_code_or_none("codes", code, n_groups);
        if (code >= 0) ++groups.start[static_cast<std::size_t>(code) + 1];
    }
    for (std::size_t g = 0; g < n_groups; ++g) groups.start[g + 1] += groups.start[g];
    groups.rows.resize(groups.start[n_groups]);
    // next[g] is group g's next free slot; scanning rows in order keeps each group ascending.
    std::vector<std::size_t> next(groups.start.begin(), groups.start.end() - 1);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] >= 0) groups.rows[next[static_cast<std::size_t>(codes[i])]++] = i;
    return groups;
}

void sort_within_groups(RowGroups& groups, std::span<const std::int64_t> keys) {
    // keys is indexed by original row number, not by position in rows; the stable sort leaves
    // equal keys in ascending row order.
    require_length("keys", keys.size(), groups.n_rows);
    const auto earlier = [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; };
    for (std::size_t g = 0; g + 1 < groups.start.size(); ++g) {
        const auto first = groups.rows.begin() + static_cast<std::ptrdiff_t>(groups.start[g]);
        const auto last = groups.rows.begin() + static_cast<std::ptrdiff_t>(groups.start[g + 1]);
        // Rows mostly arrive in order already.
        if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
    }
}

// Each code must lie in [0, mapping.size()); -1 is refused here, and each mapping entry is copied
// unchanged.
std::vector<std::int64_t> remap(std::span<const std::int64_t> codes,
                                std::span<const std::int64_t> mapping) {
    std::vector<std::int64_t> mapped(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        require_code("codes", codes[i], mapping.size());
        mapped[i] = mapping[static_cast<std::size_t>(codes[i])];
    }
    return mapped;
}

// Distinct codes in ascending order, found by flagging each; -1 is refused.
std::vector<std::int64_t> used_codes(std::span<const std::int64_t> codes, std::size_t n_codes) {
    std::vector<char> used(n_codes, 0);
    for (const std::int64_t code : codes) {
        require_code("codes", code, n_codes);
        used[static_cast<std::size_t>(code)] = 1;
    }
    std::vector<std::int64_t> result;
    for (std::size_t code = 0; code < n_codes; ++code)
        if (used[code]) result.push_back(static_cast<std::int64_t>(code));
    return result;
}

// Positions where each non-negative key first appears, in row order; negative keys are skipped.
std::vector<std::size_t> first_occurrences(std::span<const std::int64_t> keys) {
    std::vector<std::size_t> positions;
    // Keys are codes: when they are no wider than the keys are many, a flag per code does.
    std::int64_t widest = -1;
    for (const std::int64_t key : keys) widest = std::max(widest, key);
    // Dense path when the largest key is below the key count, e.g. keys {3, 1, 3, 0, 2} have
    // widest 3 < 5 and use 4 flags. Empty or all-negative input leaves widest at -1 and returns
    // nothing.
    if (widest < static_cast<std::int64_t>(keys.size())) {
        const auto n_codes = static_cast<std::size_t>(widest + 1);
        std::vector<char> flagged(n_codes, 0);
        // Once n_codes positions are found every code has been seen, so the scan stops early.
        for (std::size_t i = 0; i < keys.size() && positions.size() < n_codes; ++i) {
            if (keys[i] < 0) continue;
            char& flag = flagged[static_cast<std::size_t>(keys[i])];
            if (!flag) {
                flag = 1;
                positions.push_back(i);
            }
        }
        return positions;
    }
    // Keys too wide for a flag table go through a hash set, with the same result.
    std::unordered_set<std::int64_t> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] >= 0 && seen.insert(keys[i]).second) positions.push_back(i);
    }
    return positions;
}

// For each query pair, the table row holding the same pair, else -1. Table pairs with a negative
// part are never stored; when a pair repeats, its first row keeps it and duplicate is set.
KeyMatch match_pairs(std::span<const std::int64_t> table_first, std::span<const std::int64_t> table_second,
                     std::span<const std::int64_t> query_first, std::span<const std::int64_t> query_second) {
    require_length("table_second", table_second.size(), table_first.size());
    require_length("query_second", query_second.size(), query_first.size());
    // A pair becomes a * width + b, width being one above the largest table second; width 3 maps
    // (2, 1) to 7. Keys stay distinct only while b < width, so a query with a larger second is
    // skipped.
    std::int64_t width = 1;
    for (const std::int64_t c : table_second) width = std::max(width, c + 1);
    auto key = [width](std::int64_t a, std::int64_t b) { return a * width + b; };

    KeyMatch match;
    // Codes of a few labels each: a slot per possible pair when that is no more than a few per row.
    std::int64_t height = 1;
    for (const std::int64_t c : table_first) height = std::max(height, c + 1);
    const auto dense_limit = static_cast<std::int64_t>(4 * table_first.size() + 1024);
    // Dense table when height * width slots are at most 4 per table row plus 1024, tested by
    // division so the product is never formed. E.g. 100 rows, width 20: limit 1424, so height up
    // to 71 qualifies.
    if (height <= dense_limit / width) {
        std::vector<std::int64_t> row_at(static_cast<std::size_t>(height * width), -1);
        for (std::size_t i = 0; i < table_first.size(); ++i) {
            if (table_first[i] < 0 || table_second[i] < 0) continue;
            std::int64_t& slot = row_at[static_cast<std::size_t>(key(table_first[i], table_second[i]))];
            if (slot >= 0) match.duplicate = true;
            else slot = static_cast<std::int64_t>(i);
        }
        match.rows.assign(query_first.size(), -1);
        for (std::size_t i = 0; i < query_first.size(); ++i) {
            // A query outside the table's ranges has no slot and stays -1.
            if (query_first[i] < 0 || query_first[i] >= height || query_second[i] < 0 || query_second[i] >= width) {
                continue;
            }
            match.rows[i] = row_at[static_cast<std::size_t>(key(query_first[i], query_second[i]))];
        }
        return match;
    }
    std::unordered_map<std::int64_t, std::int64_t> row_of;
    row_of.reserve(table_first.size());
    for (std::size_t i = 0; i < table_first.size(); ++i) {
        if (table_first[i] < 0 || table_second[i] < 0) continue;
        if (!row_of.emplace(key(table_first[i], table_second[i]), static_cast<std::int64_t>(i)).second) {
            match.duplicate = true;
        }
    }
    match.rows.assign(query_first.size(), -1);
    for (std::size_t i = 0; i < query_first.size(); ++i) {
        // No height test is needed here: a first above every table first finds no key.
        if (query_first[i] < 0 || query_second[i] < 0 || query_second[i] >= width) continue;
        if (auto found = row_of.find(key(query_first[i], query_second[i])); found != row_of.end()) {
            match.rows[i] = found->second;
        }
    }
    return match;
}

// Columns are taken left to right within their group, and a missing cell takes, row by row, the
// latest present value from an earlier column of the same group. Columns of group -1 are neither
// filled nor used as sources.
void forward_fill_by_group(Panel& panel, std::span<const std::int64_t> groups, std::size_t n_groups) {
    require_length("groups", groups.size(), panel.cols);
    // last(j, g) holds group g's latest present value in row j; it starts missing, so a gap before
    // a group's first value stays missing.
    Panel last(panel.rows, n_groups, kMissing);
    for (std::size_t i = 0; i < panel.cols; ++i) {
        require_code_or_none("groups", groups[i], n_groups);
        if (groups[i] < 0) continue;
        auto seen = last.column(static_cast<std::size_t>(groups[i]));
        auto cells = panel.column(i);
        for (std::size_t j = 0; j < panel.rows; ++j) {
            if (std::isnan(cells[j])) cells[j] = seen[j];
            else seen[j] = cells[j];
        }
    }
}

// The same fill on row indices: a -1 entry takes the latest non-negative entry before it in its
// group, staying -1 if there is none. Entries of group -1 are left as they are.
void forward_fill_rows(std::span<std::int64_t> rows, std::span<const std::int64_t> groups,
                       std::size_t n_groups) {
    require_length("groups", groups.size(), rows.size());
    std::vector<std::int64_t> last(n_groups, -1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        require_code_or_none("groups", groups[i], n_groups);
        if (groups[i] < 0) continue;
        std::int64_t& seen = last[static_cast<std::size_t>(groups[i])];
        if (rows[i] < 0) rows[i] = seen;
        else seen = rows[i];
    }
}

// A stable order of the rows by the keys, the first key most significant, key k holding ranks in
// [0, n_ranks[k]). An empty result means the rows are already in order: no keys, at most one row,
// or non-decreasing input.
std::vector<std::size_t> ordered_rows(std::span<const std::span<const std::int64_t>> keys,
                                      std::span<const std::size_t> n_ranks) {
    require_length("n_ranks", n_ranks.size(), keys.size());
    if (keys.empty()) return {};
    const std::size_t n = keys[0].size();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        require_length("keys", keys[k].size(), n);
        for (const std::int64_t rank : keys[k]) require_code("keys", rank, n_ranks[k]);
    }
    // Rows mostly come in order already: found so by comparing neighbours, before any buffer is taken.
    const auto after_previous = [&](std::size_t row) {
        for (const auto key : keys)
            if (key[row - 1] != key[row]) return key[row - 1] < key[row];
        return true;
    };
    std::size_t checked = 1;
    while (checked < n && after_previous(checked)) ++checked;
    // checked reaches n only when every row sorts at or after the one before it.
    if (checked >= n) return {};
    // One number per row that orders as the keys do, the row number in its low bits (so that ties
    // keep row order), unless the ranks and rows are too many for 64 bits.
    const auto bits = [](std::uint64_t count) {
        // bits(count) is the width of 0 .. count - 1: 1 gives 0, 256 gives 8, 257 gives 9, so a
        // key of one rank takes no bits.
        unsigned b = 0;
        while (b < 64 && (count - 1) >> b) ++b;
        return b;
    };
    unsigned key_bits = 0;
    for (const std::size_t count : n_ranks) key_bits += bits(std::max<std::size_t>(count, 1));
    const unsigned row_bits = bits(std::max<std::size_t>(n, 1));
    // Packed numbers that would pass 64 bits fall back to a stable comparison sort of the row
    // numbers.
    if (key_bits + row_bits > 64) {
        std::vector<std::size_t> order(n);
        for (std::size_t row = 0; row < n; ++row) order[row] = row;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            for (const auto key : keys)
                if (key[a] != key[b]) return key[a] < key[b];
            return false;
        });
        return order;
    }
    std::vector<std::uint64_t> packed(n, 0), next(n);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const unsigned shift = bits(std::max<std::size_t>(n_ranks[k], 1));
        // Each key shifts the earlier ones up, so the first key ends highest. With 3 and 5 ranks
        // (2 and 3 bits), ranks (2, 4) pack to binary 10100 before the row number is added.
        for (std::size_t r = 0; r < n; ++r) packed[r] = (packed[r] << shift) | static_cast<std::uint64_t>(keys[k][r]);
    }
    for (std::size_t r = 0; r < n; ++r) packed[r] = (packed[r] << row_bits) | r;

    // Least significant digit first over the key bits, 8 bits a pass. Rows of nearly sorted input
    // share a digit in long runs, which chains every counter update on the one before: four lanes
    // (consecutive quarters of the rows, each with its own counters) keep four chains in flight.
    constexpr unsigned kDigit = 8;
    constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
    constexpr std::size_t kLanes = 4;
    std::size_t bound[kLanes + 1];
    // Lane j holds rows bound[j] .. bound[j + 1]; n = 10 gives 0, 2, 5, 7, 10, and the last lane
    // is never shorter than another.
    for (std::size_t j = 0; j <= kLanes; ++j) bound[j] = n * j / kLanes;
    const std::size_t lane_length = bound[kLanes] - bound[kLanes - 1];  // the longest lane
    // Only the key bits are sorted: the values start in row order and each pass is stable, so ties
    // end in row order with no pass over the row bits. A last digit reaching past the key bits
    // reads zeros.
    for (unsigned shift = row_bits; shift < row_bits + key_bits; shift += kDigit) {
        const auto digit = [shift](std::uint64_t value) { return (value >> shift) & (kBuckets - 1); };
        std::size_t at[kLanes][kBuckets] = {};
        // Counts per lane and digit, stepping the four lanes together; a shorter lane skips the
        // final step.
        for (std::size_t i = 0; i < lane_length; ++i)
            for (std::size_t j = 0; j < kLanes; ++j)
                if (bound[j] + i < bound[j + 1]) ++at[j][digit(packed[bound[j] + i])];
        // Lane j's rows of a digit go after those of the lanes before it: stable.
        std::size_t position = 0;
        for (std::size_t d = 0; d < kBuckets; ++d) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                const std::size_t count = at[j][d];
                at[j][d] = position;
                position += count;
            }
        }
        // Each lane writes into its own slots of a digit in its own order, so the pass keeps the
        // input order.
        for (std::size_t i = 0; i < lane_length; ++i) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                if (bound[j] + i < bound[j + 1]) {
                    const std::uint64_t value = packed[bound[j] + i];
                    next[at[j][digit(value)]++] = value;
                }
            }
        }
        // next becomes the input of the following pass, so packed always holds the latest result.
        packed.swap(next);
    }
    // Shifting by 64 is undefined, so a 64-bit row field takes the full mask.
    const std::uint64_t row_mask = row_bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << row_bits) - 1;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::size_t>(packed[i] & row_mask);
    return order;
}

}  // namespace kestrum::core
