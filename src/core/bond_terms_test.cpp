/*
 * Tests that repricing reproduces the quoted price on unchanged curves and moves each yield along
 * its own curve. It also checks that a zero frequency throws, that the one-day terms chain and add
 * up, and how missing reprices, exposures and key-rate durations show in the terms.
 */
#include "core/bond_terms.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/pricing.hpp"

namespace kestrum::core {
namespace {

// Three remaining payments: two coupons of 3 and a final 103.
const std::vector<double> kTimes{0.4, 1.4, 2.4}, kAmounts{3.0, 3.0, 103.0};

// A straight line through (1, level + slope) and (2, level + 2 * slope).
LinearCurve line(double level, double slope) {
    return LinearCurve(std::vector{1.0, 2.0}, std::vector{level + slope, level + 2 * slope});
}

TEST(Repricing, UnchangedCurvesGiveTheQuotedPrice) {
    // On flat curves the roll-down and the treasury change are both 0, so both yields equal the
    // previous one and the scaled price is 101.7.
    const Repricing bond{kTimes, kAmounts, 1.0, 0.03, 101.7, 2.4, 2.4 - 1.0 / 365};
    const LinearCurve flat = line(0.025, 0.0);
    const RepricedBond p = reprice_bond(bond, flat, flat, flat);
    EXPECT_DOUBLE_EQ(p.carry_dirty, 101.7);
    EXPECT_DOUBLE_EQ(p.change_dirty, 101.7);
}

TEST(Repricing, YieldsMoveAlongTheirCurves) {
    // No frequency, as for an irregular schedule; the scale is taken at that same frequency.
    const Repricing bond{kTimes, kAmounts, std::nullopt, 0.03, 101.7, 2.4, 2.3};
    const LinearCurve own = line(0.02, 0.004), before = line(0.02, 0.002), after = line(0.021, 0.003);
    const RepricedBond p = reprice_bond(bond, own, before, after);
    const double scale = 101.7 / ytm_price(kTimes, kAmounts, 0.03, std::nullopt);
    const double carry_ytm = 0.03 + own(2.3) - own(2.4);
    const double change_ytm = 0.03 + after(2.3) - before(2.3);
    EXPECT_DOUBLE_EQ(p.carry_dirty, ytm_price(kTimes, kAmounts, carry_ytm, std::nullopt) * scale);
    EXPECT_DOUBLE_EQ(p.change_dirty, ytm_price(kTimes, kAmounts, change_ytm, std::nullopt) * scale);
}

TEST(Repricing, ZeroFrequencyWithSeveralPaymentsThrows) {
    const Repricing bond{kTimes, kAmounts, 0.0, 0.03, 101.7, 2.4, 2.3};
    const LinearCurve flat = line(0.025, 0.0);
    EXPECT_THROW(reprice_bond(bond, flat, flat, flat), ZeroFrequency);
}

DayBond full_bond() {
    DayBond b;
    // D0 101.2 equals C0 100.0 plus A0 1.2.
    b.current_clean = 100.4, b.principal = 0.0, b.previous_dirty = 101.2, b.previous_clean = 100.0;
    b.previous_accrued = 1.2, b.carry_dirty = 101.25, b.change_dirty = 101.35, b.has_exposure = true;
    b.key_rate_durations = {0.1, 0.2, 0.3, 0.4, 0.5, 0.0, 0.0, 0.0};
    b.convexity = 8.0;
    return b;
}

TEST(OneDayTerms, TermsAddUp) {
    const DayBond b = full_bond();
    const SpotMove move{{0.001, 0.001, 0.0012, 0.0015, 0.0011, 0.0009, 0.0008, 0.0007}, 0.001};
    const OneDayTerms t = one_day_terms(b, move);
    // Carry, interest rate and spread telescope from C0 to C1 + K: (100.4 - 100.0) / 101.2.
    EXPECT_NEAR(t[kCarryReturn] + t[kInterestRateReturn] + t[kSpreadReturn], (100.4 - 100.0) / 101.2, 1e-15);
    EXPECT_NEAR(t[kChangeReturn], t[kInterestRateReturn] + t[kSpreadReturn], 1e-15);
    EXPECT_NEAR(t[kInterestRateReturn], t[kDurationReturn] + t[kConvexityReturn] + t[kHigherOrderReturn], 1e-15);
    // The fourth key rate: duration 0.4 times a 0.0015 move, negated.
    EXPECT_DOUBLE_EQ(t[kFirstKeyRate + 3], -(0.4 * 0.0015));
    EXPECT_DOUBLE_EQ(t[kConvexityReturn], 8.0 * (0.001 * 0.001) / 2);
}

TEST(OneDayTerms, ParallelShiftAndMissingParts) {
    DayBond b = full_bond();
    // Without reprices, change, carry, spread, interest rate and higher order are NaN. Key-rate,
    // duration and convexity terms remain.
    b.carry_dirty = kMissing;  // not repriced: only the exposure terms are there
    b.change_dirty = kMissing;
    b.key_rate_durations[1] = kMissing;
    const double s = 0.002;
    const SpotMove move{{s, s, s, s, s, s, s, s}, s};
    const OneDayTerms t = one_day_terms(b, move);
    for (const auto c : {kChangeReturn, kCarryReturn, kSpreadReturn, kInterestRateReturn, kHigherOrderReturn}) {
        EXPECT_TRUE(std::isnan(t[c])) << c;
    }
    EXPECT_TRUE(std::isnan(t[kFirstKeyRate + 1]));
    EXPECT_DOUBLE_EQ(t[kFirstKeyRate], -s * 0.1);
    // The missing second duration is skipped. The last three durations are 0 and add nothing.
    EXPECT_DOUBLE_EQ(t[kDurationReturn], -(0.1 * s) + -(0.3 * s) + -(0.4 * s) + -(0.5 * s));

    b.key_rate_durations.fill(kMissing);  // every exposure missing: duration 0
    // Duration is 0, not NaN, when every key-rate duration is missing.
    EXPECT_EQ(one_day_terms(b, move)[kDurationReturn], 0.0);
    b.has_exposure = false;  // no exposure row at all: no exposure terms
    const OneDayTerms none = one_day_terms(b, move);
    EXPECT_TRUE(std::isnan(none[kDurationReturn]));
    EXPECT_TRUE(std::isnan(none[kConvexityReturn]));
}

}  // namespace
}  // namespace kestrum::core
