/*
 * Tests holding_returns on small tables built row by row: a coupon inferred across a weekend,
 * interleaved bonds with a repayment and a row of no bond, missing inputs, and columns of unequal
 * length.
 */
#include "core/holding_returns.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/dates.hpp"
#include "core/panel.hpp"

namespace kestrum::core {
namespace {

// Midnight of a calendar date in nanoseconds since the epoch, so day counts between rows are
// whole.
std::int64_t ns(int y, int m, int d) { return nanoseconds_from_days(days_from_civil(y, m, d)); }

struct Table {
    std::vector<std::int64_t> bond, date;
    std::vector<double> intraday, eod, principal, dirty, clean;
    // Appends one valuation row, keeping all seven columns the same length.
    void add(std::int64_t b, std::int64_t when, double ai, double ae, double rp, double dp, double cp) {
        bond.push_back(b), date.push_back(when), intraday.push_back(ai), eod.push_back(ae);
        principal.push_back(rp), dirty.push_back(dp), clean.push_back(cp);
    }
    HoldingReturns run() const { return holding_returns({bond, date, intraday, eod, principal, dirty, clean}); }
};

TEST(HoldingReturns, CouponInferredOverAWeekend) {
    // Friday to Monday: the accrued interest falls from 1.20 to 0.03, a coupon of 1.20 + 2 * 0.01 - 0.02.
    Table t;
    t.add(0, ns(2024, 1, 5), 1.19, 1.20, 100, 101.25, 100.05);
    t.add(0, ns(2024, 1, 8), 0.02, 0.03, 100, 100.13, 100.10);
    const HoldingReturns r = t.run();
    // A bond's first row has no previous row: zero returns and a NaN principal.
    EXPECT_EQ(r.holding[0], 0.0);
    EXPECT_EQ(r.clean[0], 0.0);
    EXPECT_TRUE(std::isnan(r.principal[0]));
    // 5 to 8 January is 3 days, so two extra days of 0.01 accrue into the coupon.
    const double coupon = 1.20 + (3.0 - 1.0) * (0.03 - 0.02) - 0.02;
    EXPECT_DOUBLE_EQ(r.holding[1], (100.13 + 0.0 + coupon - 101.25) / 101.25);
    EXPECT_DOUBLE_EQ(r.clean[1], (100.10 + 0.0 - 100.05) / 101.25);
    EXPECT_EQ(r.principal[1], 0.0);
}

TEST(HoldingReturns, BondsInterleaveAndRepayPrincipal) {
    // Rows of two bonds interleaved; bond 1 repays 20 and accrues as usual (no coupon).
    Table t;
    t.add(1, ns(2024, 1, 2), 0.10, 0.11, 100, 101.0, 100.89);
    t.add(0, ns(2024, 1, 2), 0.0, 0.0, 100, 99.0, 99.0);
    t.add(1, ns(2024, 1, 3), 0.11, 0.12, 80, 81.0, 80.88);
    t.add(0, ns(2024, 1, 3), 0.0, 0.0, 100, 99.5, 99.5);
    t.add(-1, ns(2024, 1, 3), 0.0, 0.0, 100, 99.5, 99.5);  // a row of no bond stands alone
    const HoldingReturns r = t.run();
    // Row 2 is measured against bond 1's row 0, not the row just above it: 100 - 80 repaid.
    EXPECT_DOUBLE_EQ(r.principal[2], 20.0);
    EXPECT_DOUBLE_EQ(r.holding[2], (81.0 + 20.0 + 0.0 - 101.0) / 101.0);
    EXPECT_DOUBLE_EQ(r.clean[2], (80.88 + 20.0 - 100.89) / 101.0);
    // Accrued interest constant at 0: the coupon formula applies and gives 0.
    EXPECT_DOUBLE_EQ(r.holding[3], 0.5 / 99.0);
    // The row of code -1 has no previous row, although bond 0 with the same prices precedes it.
    EXPECT_EQ(r.holding[4], 0.0);
    EXPECT_TRUE(std::isnan(r.principal[4]));
}

TEST(HoldingReturns, MissingInputsGiveZeroReturns) {
    Table t;
    t.add(0, ns(2024, 1, 2), 0.1, 0.11, 100, kMissing, 100.0);
    t.add(0, ns(2024, 1, 3), 0.11, 0.12, 100, 100.2, 100.1);
    t.add(0, ns(2024, 1, 4), 0.12, 0.13, kMissing, 100.3, 100.2);
    const HoldingReturns r = t.run();
    EXPECT_EQ(r.holding[1], 0.0);  // previous dirty price missing
    EXPECT_EQ(r.clean[1], 0.0);
    EXPECT_EQ(r.holding[2], 0.0);  // principal missing
    // The principal keeps its NaN where the holding return is zeroed.
    EXPECT_TRUE(std::isnan(r.principal[2]));
}

TEST(HoldingReturns, RefusesColumnsOfDifferentLengths) {
    Table t;
    t.add(0, ns(2024, 1, 2), 0.1, 0.11, 100, 100.0, 100.0);
    // One extra clean price makes that column longer than bond.
    t.clean.push_back(1.0);
    EXPECT_THROW(t.run(), std::invalid_argument);
}

}  // namespace
}  // namespace kestrum::core
