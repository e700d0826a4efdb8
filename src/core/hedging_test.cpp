/*
 * Tests the hedging decomposition with hand-sized panels whose expected numbers can be traced from
 * the inputs. It runs from derivative returns split against their underlying, through per-date
 * underlying legs, zero-price checks, weighted cells and signed weight sums, to timing
 * coefficients of a ratio, the split of a hedged return into alpha, market timing and the rest,
 * and weights looked through index tables.
 */
#include "core/hedging.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

// An infinite value, used both as a return that must be multiplied through rather than zeroed and
// as a ratio that makes the long side all market timing.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Column-major panel from rows written out row by row.
Panel rows_panel(std::size_t rows, std::size_t cols, std::vector<double> by_row) {
    Panel panel(rows, cols);
    // by_row must hold rows * cols values; element i * cols + j is row i, column j, whatever order
    // the Panel stores them in.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) panel(i, j) = by_row[i * cols + j];
    return panel;
}

TEST(LinearReturns, ResidualAndUnderlyingAddUpToThePriceReturn) {
    // Two derivatives on one underlying column, a third price column left out.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> price(50.0, 150.0);
    Panel prices(6, 3), underlying(6, 1);
    for (double& x : prices.values) x = price(rng);
    for (double& x : underlying.values) x = price(rng);
    // Derivative j is price column derivative_col[j] against underlying column underlying_col[j];
    // both derivatives share underlying column 0, and price column 1 is never read.
    const std::vector<std::int64_t> derivative_col{2, 0}, underlying_col{0, 0};
    const LinearReturns r = linear_returns({prices.view(), derivative_col, underlying.view(), underlying_col});
    // Six price rows give five returns, with one column per derivative rather than per price
    // column.
    ASSERT_EQ(r.residual.rows, 5u);
    ASSERT_EQ(r.residual.cols, 2u);
    for (std::size_t j = 0; j < 2; ++j) {
        for (std::size_t t = 0; t < 5; ++t) {
            const auto col = static_cast<std::size_t>(derivative_col[j]);
            const double p0 = prices(t, col), p1 = prices(t + 1, col);
            // Residual plus underlying part must give the whole simple return; the looser
            // tolerance covers rounding in the sum.
            EXPECT_NEAR(r.residual(t, j) + r.underlying(t, j), p1 / p0 - 1.0, 1e-12);
            // The underlying part is the underlying's price change over the derivative's previous
            // price, not the underlying's own return.
            EXPECT_NEAR(r.underlying(t, j), (underlying(t + 1, 0) - underlying(t, 0)) / p0, 1e-15);
        }
    }
}

TEST(LinearReturns, FuturesBasisExample) {
    // A future at 4000 then 4040 on an index at 3990 then 4020: basis 10 -> 20.
    const Panel prices = rows_panel(2, 1, {4000.0, 4040.0});
    const Panel index = rows_panel(2, 1, {3990.0, 4020.0});
    const std::vector<std::int64_t> col{0};
    const LinearReturns r = linear_returns({prices.view(), col, index.view(), col});
    // Residual (40 - 30) / 4000: the rise of the basis from 10 to 20 over the future's price.
    EXPECT_DOUBLE_EQ(r.residual(0, 0), 10.0 / 4000.0);
    EXPECT_DOUBLE_EQ(r.underlying(0, 0), 30.0 / 4000.0);
    const Panel one_row = rows_panel(1, 1, {4000.0});
    // A single price row has no return to measure, so the result has no rows.
    EXPECT_EQ(linear_returns({one_row.view(), col, one_row.view(), col}).residual.rows, 0u);
}

TEST(UnderlyingLegs, SplitBySignOfTheWeight) {
    // Underlying returns on two rows for two derivatives.
    const Panel returns = rows_panel(2, 2, {0.01, 0.02, -0.03, kMissing});
    // Positions 0 and 1 on date 0 read return row 0, positions 2 to 4 on date 1 read row 1; the
    // legs are sized by the date count 3, so date 2 has empty legs.
    const std::vector<std::int64_t> date{0, 0, 1, 1, 1}, row{0, 0, 1, 1, 1}, derivative{0, 1, 0, 0, 1};
    const std::vector<double> weight{0.5, -0.25, 0.0, kMissing, 0.3};
    const UnderlyingLegs legs = underlying_legs({date, row, derivative, weight}, returns.view(), 3);
    // 0.5 * 0.01 goes long and -0.25 * 0.02 goes short on date 0.
    EXPECT_DOUBLE_EQ(legs.long_leg[0], 0.005);
    EXPECT_DOUBLE_EQ(legs.short_leg[0], -0.005);
    EXPECT_DOUBLE_EQ(legs.long_leg[1], 0.0);  // a weight of 0 is a long position adding 0
    // Date 2 has no positions, so both of its legs are exactly 0.
    EXPECT_EQ(legs.long_leg[2], 0.0);
    EXPECT_EQ(legs.short_leg[2], 0.0);
    // The last position needs a missing return; the one with a missing weight needs none.
    EXPECT_EQ(legs.without_return, (std::vector<std::size_t>{4}));
}

TEST(UnderlyingLegs, PositionsWithoutAReturnRowAreListedLongFirst) {
    const Panel returns = rows_panel(1, 1, {0.01});
    // Position 0 has no return row (-1) and position 1 no derivative (-1); only position 2 finds a
    // return.
    const std::vector<std::int64_t> date{0, 0, 0}, row{-1, 0, 0}, derivative{0, -1, 0};
    const std::vector<double> weight{-0.1, 0.2, 0.3};
    const UnderlyingLegs legs = underlying_legs({date, row, derivative, weight}, returns.view(), 1);
    // Position 1 (long, 0.2) is listed before position 0 (short, -0.1), against their input order.
    EXPECT_EQ(legs.without_return, (std::vector<std::size_t>{1, 0}));
    // 0.3 * 0.01, from position 2 alone.
    EXPECT_DOUBLE_EQ(legs.long_leg[0], 0.003);
}

TEST(ZeroPreviousPrices, OnlyPricesAHeldReturnIsMeasuredFrom) {
    // Derivative prices 0 on row 0 and on row 2 (the last: no return is measured from it);
    // underlying 0 on row 1.
    const Panel prices = rows_panel(3, 1, {0.0, 10.0, 0.0});
    const Panel underlying = rows_panel(3, 1, {5.0, 0.0, 6.0});
    const std::vector<std::int64_t> col{0};
    // A position on row r is measured from price row r to r + 1, so its return divides by the
    // derivative and underlying prices of row r.
    const DerivativePrices p{prices.view(), col, underlying.view(), col};
    const std::vector<std::int64_t> date{0, 1, 1}, row{0, 1, 1}, derivative{0, 0, 0};
    const std::vector<double> weight{0.1, 0.2, 0.3};
    const auto zeros = zero_previous_prices({date, row, derivative, weight}, p);
    // The two positions on row 1 give a single entry, and the zero derivative price on the last
    // row gives none.
    ASSERT_EQ(zeros.size(), 2u);
    EXPECT_EQ(zeros[0].row, 0u);
    EXPECT_FALSE(zeros[0].of_underlying);
    EXPECT_EQ(zeros[1].row, 1u);
    EXPECT_TRUE(zeros[1].of_underlying);

    // With every weight missing nothing is held, so no zero price is reported.
    const std::vector<double> unheld{kMissing, kMissing, kMissing};
    EXPECT_TRUE(zero_previous_prices({date, row, derivative, unheld}, p).empty());
}

TEST(WeightedCells, MissingFactorsAndAbsentPositionsGiveZero) {
    const Panel weights = rows_panel(2, 2, {0.5, 0.0, kMissing, -0.2});
    const Panel returns = rows_panel(1, 2, {0.1, kInf});
    // Row i of the weights reads returns row rows[i] (-1 for none) and column j reads returns
    // column cols[j], so the columns are swapped here.
    const std::vector<std::int64_t> rows{0, -1}, cols{1, 0};
    const Panel cells = weighted_cells(weights.view(), returns.view(), rows, cols);
    // An infinite return is multiplied in, not zeroed like a missing one.
    EXPECT_EQ(cells(0, 0), 0.5 * kInf);
    EXPECT_EQ(cells(0, 1), 0.0);  // 0 x 0.1
    // Row 1 has no returns row, so both its cells are 0, the missing weight included.
    EXPECT_EQ(cells(1, 0), 0.0);
    EXPECT_EQ(cells(1, 1), 0.0);
    const std::vector<std::int64_t> too_far{0, 1};
    // Row index 1 is past the single returns row and throws.
    EXPECT_THROW(weighted_cells(weights.view(), returns.view(), too_far, cols), std::invalid_argument);
}

TEST(WeightSums, Signed) {
    const std::vector<std::int64_t> date{0, 0, 0, 2, 2};
    const std::vector<double> weight{0.6, -0.4, kMissing, 0.0, -0.1};
    const SignedWeightSums sums = signed_weight_sums(date, weight, 3);
    // Date 0 splits into 0.6 long and -0.4 short; the missing weight adds to neither.
    EXPECT_EQ(sums.long_sum, (std::vector<double>{0.6, 0.0, 0.0}));
    // Date 2's weight 0 leaves the long sum at 0 and -0.1 goes short; date 1, without weights, has
    // 0 on both sides.
    EXPECT_EQ(sums.short_sum, (std::vector<double>{-0.4, 0.0, -0.1}));
}

// Expected coefficients for one ratio; a NaN short_alpha means both short coefficients must be
// NaN.
struct RatioCase {
    double ratio, long_alpha, long_timing, short_alpha, short_timing;
};

// Lets gtest name a failing case by its ratio in the test output.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << "ratio " << c.ratio; }

class Timing : public testing::TestWithParam<RatioCase> {};

TEST_P(Timing, CoefficientsOfTheRatio) {
    const RatioCase c = GetParam();
    const TimingCoefficients t = timing_coefficients(c.ratio);
    EXPECT_DOUBLE_EQ(t.long_alpha, c.long_alpha);
    EXPECT_DOUBLE_EQ(t.long_market_timing, c.long_timing);
    // NaN compares unequal to itself, so a missing expectation is checked with isnan.
    if (std::isnan(c.short_alpha)) {
        EXPECT_TRUE(std::isnan(t.short_alpha) && std::isnan(t.short_market_timing));
    } else {
        EXPECT_DOUBLE_EQ(t.short_alpha, c.short_alpha);
        EXPECT_DOUBLE_EQ(t.short_market_timing, c.short_timing);
    }
}

// In these cases a ratio above 1 splits the long side (2: half alpha, half timing) and leaves the
// short side all alpha, a ratio below 1 does the reverse, 1 leaves both sides all alpha, infinity
// and 0 make one side all timing, and a missing ratio leaves the long side all alpha and the short
// side missing.
INSTANTIATE_TEST_SUITE_P(Hedging, Timing,
                         testing::Values(RatioCase{2.0, 0.5, 0.5, 1.0, 0.0}, RatioCase{0.5, 1.0, 0.0, 0.5, 0.5},
                                         RatioCase{1.0, 1.0, 0.0, 1.0, 0.0}, RatioCase{kInf, 0.0, 1.0, 1.0, 0.0},
                                         RatioCase{0.0, 1.0, 0.0, 0.0, 1.0},
                                         RatioCase{kMissing, 1.0, 0.0, kMissing, kMissing}));

TEST(SplitHedgedReturn, TimingSharesAddUpToTheLegs) {
    // Dates: both legs; stocks only; no leg; both weight sums zero with a missing holding return.
    const std::vector<double> holding{0.01, 0.02, 0.03, kMissing};
    // Date 0's residual columns add up to 0.001, which comes off the holding return; later dates
    // have no residual.
    const Panel residuals = rows_panel(4, 2, {0.0015, -0.0005, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    const std::vector<double> derivative_long{0.004, kMissing, kMissing, 0.0}, derivative_short{-0.012, kMissing, kMissing, 0.0};
    const std::vector<double> stock{0.016, 0.005, kMissing, kMissing};
    // Date 0's long weight 2 against short weight -1 is the ratio 2: half of the long leg is alpha
    // and half timing, and the short leg is all alpha.
    const std::vector<double> long_weight{2.0, 1.0, kMissing, 0.0}, short_weight{-1.0, 0.0, kMissing, 0.0};
    const HedgingDays days{holding, residuals.view(), derivative_long, derivative_short, stock, long_weight,
                           short_weight};

    const HedgingSplit split = split_hedged_return(days, false);
    // Long leg 0.016 + 0.004 = 0.02, halved into alpha, plus the whole short leg -0.012.
    EXPECT_DOUBLE_EQ(split.alpha[0], 0.02 * 0.5 - 0.012);
    EXPECT_DOUBLE_EQ(split.market_timing[0], 0.02 * 0.5);
    EXPECT_DOUBLE_EQ(split.alpha[0] + split.market_timing[0], 0.02 - 0.012);
    // Other is the holding return less the residuals and less alpha and timing together.
    EXPECT_DOUBLE_EQ(split.other[0], 0.01 - 0.001 - (0.02 - 0.012));
    // Dates 1 to 3 have a zero short weight, missing weights, or both sums zero; none is split
    // into alpha and timing.
    for (std::size_t t : {1u, 2u, 3u}) {
        EXPECT_EQ(split.alpha[t], 0.0);
        EXPECT_EQ(split.market_timing[t], 0.0);
    }
    EXPECT_DOUBLE_EQ(split.other[1], 0.02);  // without a short leg the stocks' return stays here
    EXPECT_EQ(split.other[3], 0.0);          // a missing holding return

    // Looking through puts whole legs into alpha and leaves no market timing at all.
    const HedgingSplit through = split_hedged_return(days, true);
    EXPECT_TRUE(through.market_timing.empty());
    // 0.016 + 0.004 - 0.012, both legs whole.
    EXPECT_DOUBLE_EQ(through.alpha[0], 0.008);
    // On date 1 the stocks' return 0.005 is alpha even without a short leg, so other drops to 0.02
    // - 0.005.
    EXPECT_DOUBLE_EQ(through.alpha[1], 0.005);
    EXPECT_EQ(through.alpha[2], 0.0);
    EXPECT_DOUBLE_EQ(through.other[1], 0.015);
    // An empty short weight span against four dates throws invalid_argument.
    EXPECT_THROW(split_hedged_return({holding, residuals.view(), stock, stock, stock, stock, {}}, true),
                 std::invalid_argument);
}

TEST(LookedThroughWeights, ConstituentsOfEachDateAndDirectHoldingsAddUp) {
    // An index of stocks 0, 1 on date 0 that swaps stock 0 for stock 2 on date 1; its table has a
    // row for date 2 too, on which the derivative is not held. Constituents are rows, dates columns.
    const Panel index = rows_panel(3, 3, {0.6, 0.5, 0.5,    // stock 0 (not in the index from date 1)
                                          0.4, 0.5, 0.5,    // stock 1
                                          kMissing, kMissing, kMissing});  // stock 2 reached by the second table
    // Copy for the first table: stock 0 leaves on date 1 and stock 2 enters there with weight 0.5.
    Panel swapped = index;
    swapped(0, 1) = kMissing;
    swapped(2, 1) = 0.5;
    // Each table's derivative weight per date; both are missing on date 2, so neither table
    // contributes there.
    const std::vector<double> short_hedge{-0.2, -0.2, kMissing}, long_option{0.05, 0.0, kMissing};
    const std::vector<std::int64_t> row_date{0, 1, 2}, col_stock{0, 1, 2};
    const std::vector<LookThroughTable> tables{{swapped.view(), short_hedge, row_date, col_stock},
                                               {index.view(), long_option, row_date, col_stock}};
    // Direct holdings: stocks 0 and 2 on date 0, and stock 1 on date 2 with a missing weight.
    const std::vector<std::int64_t> direct_date{0, 2, 0}, direct_stock{0, 1, 2};
    const std::vector<double> direct_weight{0.05, kMissing, 0.1};
    const Cells cells = looked_through_weights(tables, {direct_date, direct_stock, direct_weight}, 3, 3);
    // Cells come in order of date, then stock; date 2 still has a cell for the missing direct
    // weight, with value 0.
    EXPECT_EQ(cells.rows, (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2}));
    EXPECT_EQ(cells.cols, (std::vector<std::int64_t>{0, 1, 2, 0, 1, 2, 1}));
    // Date 0, stock 0: -0.2 * 0.6 + 0.05 * 0.6 + 0.05 direct; date 1, stock 0 is 0 because only
    // the second table holds it there, at derivative weight 0.
    const std::vector<double> expected{-0.12 + 0.03 + 0.05, -0.08 + 0.02, 0.1, 0.0, -0.1, -0.1, 0.0};
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(cells.values[k], expected[k], 1e-15) << k;

    const std::vector<std::int64_t> bad_stock{0, 1, 3};
    const std::vector<LookThroughTable> bad{{index.view(), short_hedge, row_date, bad_stock}};
    // Stock 3 is past the three stocks and throws, even with no direct holdings.
    EXPECT_THROW(looked_through_weights(bad, {}, 3, 3), std::invalid_argument);
}

}  // namespace
}  // namespace kestrum::core
