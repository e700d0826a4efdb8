/*
 * Checks convertible_terms against hand-worked numbers for seasoned and listing bonds. The cases
 * include rows blanked by a missing close and a row left with only its holding return. It also
 * checks the length checks, the empty case, and which entries zero_bases picks out.
 */
#include "core/convertible.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

// True only when every column of the row is NaN, the mark a missing close leaves.
bool all_missing(const Panel& terms, std::size_t row) {
    for (std::size_t k = 0; k < kTermColumns; ++k)
        if (!std::isnan(terms(row, k))) return false;
    return true;
}

TEST(ConvertibleTerms, SeasonedAndListingExamples) {
    // Par 100, conversion price 10 (ratio 10), stock 9.0 -> 9.9, bond 110 -> 115. Seasoned: the
    // bond itself, one without a close on the day, one without a conversion price on the day
    // before. Listing: the same bond listing on the day, and one without a close.
    const std::vector<double> par{100.0, 100.0, 100.0};
    const std::vector<double> close_before{110.0, 110.0, 110.0}, close{115.0, kMissing, 115.0};
    const std::vector<double> stock_before{9.0, 9.0, 9.0}, stock{9.9, 9.9, 9.9};
    const std::vector<double> price_before{10.0, 10.0, kMissing}, price{10.0, 10.0, 10.0};
    const std::vector<double> l_par{100.0, 100.0}, l_close{115.0, kMissing}, l_stock{9.9, 9.9}, l_price{10.0, 10.0};
    const Panel terms = convertible_terms({par, close_before, close, stock_before, stock, price_before, price},
                                          {l_par, l_close, l_stock, l_price});
    ASSERT_EQ(terms.rows, 5u);
    EXPECT_NEAR(terms(0, kHoldingReturn), 5.0 / 110.0, 1e-15);
    EXPECT_NEAR(terms(0, kUnderlyingReturn), 9.0 / 110.0, 1e-15);
    EXPECT_NEAR(terms(0, kPremiumReturn), -4.0 / 110.0, 1e-15);
    EXPECT_TRUE(all_missing(terms, 1));
    EXPECT_NEAR(terms(2, kHoldingReturn), 5.0 / 110.0, 1e-15);
    // Row 2 has no conversion price the day before, so value_before is NaN. The underlying and
    // premium terms turn NaN through the arithmetic, while the holding return 5/110 stands.
    EXPECT_TRUE(std::isnan(terms(2, kUnderlyingReturn)) && std::isnan(terms(2, kPremiumReturn)));
    // Row 3, the listing bond, is measured from par 100: holding 15/100, underlying (99 -
    // 100)/100, premium (115 - 99)/100.
    EXPECT_NEAR(terms(3, kHoldingReturn), 0.15, 1e-15);
    EXPECT_NEAR(terms(3, kUnderlyingReturn), -0.01, 1e-15);
    EXPECT_NEAR(terms(3, kPremiumReturn), 0.16, 1e-15);
    EXPECT_TRUE(all_missing(terms, 4));
}

TEST(ConvertibleTerms, ShapesAndZeroBases) {
    const std::vector<double> one{1.0}, none{};
    // The seasoned conversion_price span is empty while the other six have length one, so a length
    // check throws.
    EXPECT_THROW(convertible_terms({one, one, one, one, one, one, none}, {none, none, none, none}),
                 std::invalid_argument);
    EXPECT_EQ(convertible_terms({none, none, none, none, none, none, none}, {none, none, none, none}).rows, 0u);
    // Position 3 holds -0.0, which equals 0.0 and counts; the NaN at position 2 does not.
    EXPECT_EQ(zero_bases(std::vector<double>{1.0, 0.0, kMissing, -0.0}), (std::vector<std::size_t>{1, 3}));
}

}  // namespace
}  // namespace kestrum::core
