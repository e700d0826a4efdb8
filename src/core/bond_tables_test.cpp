/*
 * Tests first_exercise_from and bond_day on a five-year semi-annual bond valued a year after
 * issue. The cases cover how exercise dates and a long valuation mark an option, and when the
 * maturity is replaced by one implied from the valuation. They also cover each reason to rebuild,
 * a zero-coupon frequency, and inputs that leave a bond without a row.
 */
#include "core/bond_tables.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "core/panel.hpp"

namespace kestrum::core {
namespace {

Days d(int y, int m, int day) { return days_from_civil(y, m, day); }

TEST(FirstExercise, EarliestOnOrAfterTheDate) {
    const std::vector<Days> dates{d(2023, 6, 1), d(2025, 6, 1)};
    // With no date, the first known exercise date is returned whatever it is.
    EXPECT_EQ(first_exercise_from(dates, kNoDate), d(2023, 6, 1));
    EXPECT_EQ(first_exercise_from(dates, d(2024, 1, 1)), d(2025, 6, 1));
    EXPECT_EQ(first_exercise_from(dates, d(2025, 6, 1)), d(2025, 6, 1));
    // Every exercise date lies before the date, so none is returned.
    EXPECT_EQ(first_exercise_from(dates, d(2025, 6, 2)), kNoDate);
    const std::vector<Days> past_and_missing{d(2020, 1, 1), kNoDate};
    EXPECT_EQ(first_exercise_from(past_and_missing, d(2021, 1, 1)), kNoDate);
    const std::vector<Days> missing_and_later{kNoDate, d(2030, 1, 1)};
    // The dates are taken in their given order, not sorted: a missing entry is skipped and the
    // later known one returned.
    EXPECT_EQ(first_exercise_from(missing_and_later, d(2021, 1, 1)), d(2030, 1, 1));
}

// A semi-annual five-year bond from 2021-01-10, valued on 2022-01-10 with 4 years to run.
BondTerms plain_bond() {
    BondTerms terms;
    terms.fixed_or_zero = true;
    terms.value_date = d(2021, 1, 10);
    terms.maturity_date = d(2026, 1, 10);
    terms.coupon_frequency = 2.0;
    return terms;
}

// The long time to maturity is missing, so only option_listed can mark an option on these quotes.
BondQuote quote(double short_ttm = 4.0) { return {short_ttm, 0.03, true, kMissing}; }

const Days kDate = d(2022, 1, 10);

TEST(BondDay, PlainBondKeepsItsMaturityWhetherOrNotOptionsAreKnown) {
    for (bool options_known : {false, true}) {
        const BondDay day = bond_day(plain_bond(), quote(), kDate, options_known);
        EXPECT_TRUE(day.tabled);
        EXPECT_FALSE(day.with_option);
        EXPECT_FALSE(day.rebuild) << options_known;
        EXPECT_EQ(day.short_maturity, d(2026, 1, 10));
        EXPECT_EQ(day.coupon_interval, 6.0);
        // Ten payments: two a year over the five years from the value date to maturity. The
        // interval is 12 / 2 = 6 months.
        EXPECT_EQ(day.payment_count, 10.0);
    }
}

TEST(BondDay, OptionsMoveTheMaturity) {
    BondTerms terms = plain_bond();
    terms.option_listed = true;
    // The first exercise date lies ahead: the bond is taken to end on it.
    const std::vector<Days> ahead{d(2024, 1, 10), d(2025, 1, 10)};
    terms.exercise_dates = ahead;
    // The first exercise date is also the next one on or after kDate: nothing moved or expired, so
    // no rebuild. The listed option still makes the next exercise date the maturity.
    BondDay day = bond_day(terms, quote(), kDate, true);
    EXPECT_TRUE(day.with_option);
    EXPECT_FALSE(day.rebuild);
    EXPECT_EQ(day.short_maturity, d(2024, 1, 10));
    // Unknown options leave the maturity alone.
    day = bond_day(terms, quote(), kDate, false);
    EXPECT_FALSE(day.with_option);
    EXPECT_EQ(day.short_maturity, d(2026, 1, 10));
    // The first exercise date has passed: the valuation's 1.625 years imply 2023-09-10.
    const std::vector<Days> passed{d(2021, 7, 10), d(2024, 1, 10)};
    terms.exercise_dates = passed;
    // The first exercise date has passed, so the next one differs from it and the exercise counts
    // as moved. The maturity is then implied from the value date, the 1.625 years and kDate.
    day = bond_day(terms, quote(1.625), kDate, true);
    EXPECT_TRUE(day.rebuild);
    EXPECT_EQ(day.short_maturity, d(2023, 9, 10));
    // Exercisable on the date itself: expired, rebuilt from the valuation as well.
    const std::vector<Days> today{kDate};
    terms.exercise_dates = today;
    // The next exercise date equals the date itself, which counts as expired and triggers the same
    // replacement.
    day = bond_day(terms, quote(1.625), kDate, true);
    EXPECT_TRUE(day.rebuild);
    EXPECT_EQ(day.short_maturity, d(2023, 9, 10));
}

TEST(BondDay, LongValuationMarksAnOption) {
    BondQuote q = quote();
    q.long_ttm = 2.0;
    // Known short and long times to maturity mark an option on their own. With no exercise dates
    // the next date falls back to the stated maturity.
    const BondDay day = bond_day(plain_bond(), q, kDate, true);
    EXPECT_TRUE(day.with_option);
    EXPECT_EQ(day.short_maturity, d(2026, 1, 10));
}

TEST(BondDay, RebuildReasons) {
    BondTerms terms = plain_bond();
    terms.rate_changed_from = kDate;
    // A rate change counts from the date it is published on: on kDate it rebuilds, one day later
    // it does not.
    EXPECT_TRUE(bond_day(terms, quote(), kDate, false).rebuild);
    terms.rate_changed_from = kDate + 1;
    EXPECT_FALSE(bond_day(terms, quote(), kDate, false).rebuild);
    terms = plain_bond();
    terms.initial_missing = true;
    EXPECT_TRUE(bond_day(terms, quote(), kDate, false).rebuild);
    terms = plain_bond();
    terms.maturity_changed = true;
    // A changed maturity alone, with options unknown, both rebuilds and replaces the maturity from
    // the valuation.
    const BondDay day = bond_day(terms, quote(1.625), kDate, false);
    EXPECT_TRUE(day.rebuild);
    EXPECT_EQ(day.short_maturity, d(2023, 9, 10));
}

TEST(BondDay, ZeroCouponKeepsItsDateWhenReplaced) {
    BondTerms terms = plain_bond();
    terms.coupon_frequency = 0.0;
    terms.maturity_changed = true;
    const BondDay day = bond_day(terms, quote(1.625), kDate, false);
    EXPECT_TRUE(day.tabled);
    // Replacement needs a positive frequency, so the stated maturity stays. 12 / 0 makes the
    // interval infinite.
    EXPECT_EQ(day.short_maturity, d(2026, 1, 10));
    EXPECT_TRUE(std::isinf(day.coupon_interval));
    EXPECT_EQ(day.payment_count, 0.0);
}

TEST(BondDay, UntabledBonds) {
    BondTerms other_method = plain_bond();
    other_method.fixed_or_zero = false;
    EXPECT_FALSE(bond_day(other_method, quote(), kDate, false).tabled);
    // Each of a missing short time to maturity, an unnamed curve and a missing value date leaves
    // the bond without a row.
    EXPECT_FALSE(bond_day(plain_bond(), quote(kMissing), kDate, false).tabled);
    BondQuote no_curve = quote();
    no_curve.curve_name = false;
    EXPECT_FALSE(bond_day(plain_bond(), no_curve, kDate, false).tabled);
    BondTerms no_value_date = plain_bond();
    no_value_date.value_date = kNoDate;
    EXPECT_FALSE(bond_day(no_value_date, quote(), kDate, false).tabled);
}

}  // namespace
}  // namespace kestrum::core
