/*
 * Runs the union and lookup on both the grid and the hashed path, and checks that repeated and
 * out-of-range keys are refused.
 */
#include "core/row_keys.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "core/checks.hpp"

namespace kestrum::core {
namespace {

TEST(RowKeys, UnionIsSortedAndLookupsFindRows) {
    const std::vector<RowKey> a{{1, 0}, {0, 2}, {-1, 1}}, b{{0, 2}, {0, 1}, {1, 3}};
    // With 2 bonds, 1 << 24 dates makes 2 * 2^24 cells, more than kDenseCells, which forces
    // hashing.
    for (const std::size_t n_dates : {std::size_t{4}, std::size_t{1} << 24}) {  // dense and hashed
        const std::vector<std::span<const RowKey>> tables{a, b};
        const auto keys = sorted_union(tables, 2, n_dates);
        EXPECT_EQ(keys, (std::vector<RowKey>{{0, 1}, {0, 2}, {1, 0}, {1, 3}}));
        const KeyLookup lookup(b, 2, n_dates);
        // {0, 1} is row 1 of b, while {1, 0} appears only in a.
        EXPECT_EQ(lookup.find({0, 1}), 1);
        EXPECT_EQ(lookup.find({1, 0}), -1);
        EXPECT_EQ(lookup.find({-1, 1}), -1);
    }
}

TEST(RowKeys, RepeatedKeysAndKeysOffTheAxesAreRefused) {
    const std::vector<RowKey> repeated{{0, 1}, {0, 1}}, outside{{2, 0}};
    EXPECT_THROW(KeyLookup(repeated, 1, 2), DuplicateKey);
    // Bond code 2 lies outside an axis of 2 bonds.
    EXPECT_THROW(KeyLookup(outside, 2, 2), ShapeMismatch);
}

}  // namespace
}  // namespace kestrum::core
