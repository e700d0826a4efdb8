/*
 * Checks the bond cash-flow code against hand-worked numbers: per-date counts and implied
 * maturities, refusal of dates and counts the arithmetic cannot hold, local schedules of
 * zero-coupon, plain, reset and instalment bonds, and conversion of dated payments into years to
 * payment. The helpers `d` and `annual` build civil dates and yearly-coupon terms. Two
 * parameterised suites drive coupon resets through rates_per_period and instalments through
 * local_schedule. Most expectations compare exactly, because the chosen inputs make the arithmetic
 * exact.
 */
#include "core/cash_flows.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "core/panel.hpp"

namespace kestrum::core {
namespace {

Days d(int y, int m, int day) { return days_from_civil(y, m, day); }

// Terms of a 100-par bond paying once a year, with payment_count equal to `periods` and maturity
// 12 * periods months on; the cast truncates, and a negative count puts the maturity before the
// value date.
ScheduleTerms annual(Days value_date, double periods, double rate = 0.04) {
    ScheduleTerms terms;
    terms.value_date = value_date;
    terms.maturity_date = add_months(value_date, static_cast<std::int64_t>(12 * periods));
    terms.par_value = 100.0;
    terms.coupon_rate = rate;
    terms.coupon_frequency = 1.0;
    terms.coupon_interval = 12.0;
    terms.payment_count = periods;
    return terms;
}

TEST(PerDateFacts, TermsCountsAndImpliedMaturities) {
    EXPECT_TRUE(whole_half_years(2.5));
    EXPECT_TRUE(whole_half_years(3.0));
    EXPECT_FALSE(whole_half_years(2.75));
    EXPECT_FALSE(whole_half_years(0.25));
    // fmod of NaN is NaN, which never equals 0, so a missing term is no whole half-year.
    EXPECT_FALSE(whole_half_years(kMissing));
    // 2020-01-15 to 2025-01-15 is 1827 days across two leap days: 1827 / 365 * 2 = 10.011, which
    // rounds to 10; a zero frequency gives zero payments.
    EXPECT_EQ(payment_count(d(2020, 1, 15), d(2025, 1, 15), 2.0), 10.0);
    EXPECT_EQ(payment_count(d(2020, 1, 15), d(2025, 1, 15), 0.0), 0.0);
    // 2.625 years is 31.5 months, rounded to 32; 2.375 years is 28.5 months, rounded to 28.
    EXPECT_EQ(implied_maturity(d(2021, 1, 10), 1.625, d(2022, 1, 10)), d(2023, 9, 10));
    EXPECT_EQ(implied_maturity(d(2021, 1, 10), 1.375, d(2022, 1, 10)), d(2023, 5, 10));
    // A term of 1/12 year is one month; 31 January plus one month lands on 29 February in the leap
    // year 2020.
    EXPECT_EQ(implied_maturity(d(2020, 1, 31), 1.0 / 12, d(2020, 1, 31)), d(2020, 2, 29));
}

// Dates and counts outside what the arithmetic can hold are refused at entry, never converted or
// subtracted (the sanitizer build aborts on either).
TEST(Ranges, MissingDatesAndAbsurdTermsAreRefused) {
    // A NaN term rounds to NaN and 1e300 years is far beyond the month limit, so both fail
    // require_integer_within.
    EXPECT_THROW(implied_maturity(d(2020, 1, 31), kMissing, d(2020, 1, 31)), OutOfRange);
    EXPECT_THROW(implied_maturity(d(2020, 1, 31), 1e300, d(2020, 1, 31)), OutOfRange);
    EXPECT_THROW(implied_maturity(d(2021, 1, 10), 1.625, kNoDate), OutOfRange);
    EXPECT_THROW(implied_maturity(kNoDate, 1.625, d(2022, 1, 10)), OutOfRange);
    EXPECT_THROW(payment_count(kNoDate, d(2025, 1, 15), 2.0), OutOfRange);
    EXPECT_THROW(add_months(kNoDate, 1), OutOfRange);
    // Near the ends of the day count the month arithmetic stops instead of wrapping.
    EXPECT_THROW(add_months(std::numeric_limits<Days>::max() - 10, 12), std::overflow_error);
    EXPECT_THROW(add_months(std::numeric_limits<Days>::min() + 10, -12), std::overflow_error);
}

TEST(Ranges, CountsNoScheduleHoldsLeaveNoSchedule) {
    // The huge, infinite and NaN counts fail integer_within. 700 passes the count check, since
    // 2904 payments are served below, but its last coupon dates fall after the last timestamp day.
    for (const double count : {-1e300, 1e300, 9.3e18, -9.3e18, std::numeric_limits<double>::infinity(), kMissing,
                               // 700 years of annual coupons from 2020 reach past the last timestamp.
                               700.0}) {
        ScheduleTerms terms = annual(d(2020, 1, 1), 3.0);
        terms.payment_count = count;
        EXPECT_FALSE(local_schedule(terms, nullptr, nullptr).has_value()) << count;
    }
    // The longest schedule a timestamp holds is still served.
    ScheduleTerms monthly = annual(d(2020, 1, 1), 3.0);
    monthly.coupon_interval = 1.0;
    monthly.coupon_frequency = 12.0;
    // 12 * 242 = 2904 monthly coupons from 2020-01-01; the last falls on 2262-01-01, still inside
    // the timestamp range.
    monthly.payment_count = 12.0 * 242;
    const auto flow = local_schedule(monthly, nullptr, nullptr);
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(flow->dates.back(), d(2262, 1, 1));
}

TEST(LocalSchedule, ZeroCouponPaysParAndSimpleInterestOnce) {
    ScheduleTerms terms;
    terms.zero_coupon = true;
    terms.value_date = d(2020, 1, 1);
    terms.maturity_date = d(2021, 1, 1);
    terms.par_value = 100.0;
    terms.coupon_rate = 0.03;
    const auto flow = local_schedule(terms, nullptr, nullptr);
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->dates, std::vector{d(2021, 1, 1)});
    // 2020 has 366 days, so the tenor is 366 / 365 years of simple interest.
    EXPECT_EQ(flow->amounts, std::vector{100.0 + 100.0 * (366.0 / 365.0 * 0.03)});
    terms.coupon_rate = 0.0;
    EXPECT_EQ(local_schedule(terms, nullptr, nullptr)->amounts, std::vector{100.0});
}

TEST(LocalSchedule, CouponDatesCountFromTheValueDate) {
    // Each date is counted from the value date rather than from the one before, so the 31st
    // returns after February's 28th.
    EXPECT_EQ(coupon_dates(d(2020, 8, 31), 6.0, 4),
              (std::vector{d(2021, 2, 28), d(2021, 8, 31), d(2022, 2, 28), d(2022, 8, 31)}));
    // A count of 0 returns before the interval is checked, so a 2.4-month step raises nothing
    // here.
    EXPECT_TRUE(coupon_dates(d(2020, 8, 31), 2.4, 0).empty());
    EXPECT_THROW(coupon_dates(d(2020, 8, 31), 2.4, 1), NonWholeMonths);
    EXPECT_THROW(coupon_dates(d(2020, 8, 31), std::numeric_limits<double>::infinity(), 1), NonWholeMonths);
}

TEST(LocalSchedule, PlainCouponBond) {
    const auto flow = local_schedule(annual(d(2020, 3, 1), 3), nullptr, nullptr);
    ASSERT_TRUE(flow);
    // 4% on 100 each year, with par added on the third and last date.
    EXPECT_EQ(flow->amounts, (std::vector{4.0, 4.0, 104.0}));
}

TEST(LocalSchedule, NoCouponDateGivesNoSchedule) {
    // trunc(count + 1) - 1 is below 1 for both counts, so no coupon date exists and no schedule is
    // given.
    for (double periods : {0.0, -3.0}) {
        EXPECT_FALSE(local_schedule(annual(d(2020, 3, 1), periods), nullptr, nullptr));
    }
}

struct ResetCase {
    const char* name;
    std::vector<Days> dates;
    std::vector<double> rates;
    double base;
    std::vector<double> expected;
};

class Resets : public ::testing::TestWithParam<ResetCase> {};

TEST_P(Resets, ApplyFromThePeriodAfterTheirCouponDate) {
    const auto& c = GetParam();
    // Semiannual dates 2020-07-15, 2021-01-15, 2021-07-15 and 2022-01-15; each rate is halved by
    // frequency 2.
    const std::vector<Days> dates = coupon_dates(d(2020, 1, 15), 6.0, 4);
    const DatedValues changes{c.dates, c.rates};
    const auto rates = rates_per_period(dates, c.base, 2.0, changes);
    ASSERT_EQ(rates.size(), c.expected.size());
    for (std::size_t k = 0; k < rates.size(); ++k) EXPECT_DOUBLE_EQ(rates[k], c.expected[k]) << k;
}

// Missing base rate: [NaN, 0.05, NaN, NaN] fills forward, then backward, to all 0.05, which halves
// to 0.025. Missing change: 0.05 on the first coupon date rules from period two, and the NaN after
// it keeps 0.05.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resets,
    ::testing::Values(
        // On the second coupon date: from the third period on.
        ResetCase{"on_a_coupon_date", {d(2021, 1, 15)}, {0.05}, 0.03, {0.015, 0.015, 0.025, 0.025}},
        // Between two coupon dates: ignored.
        ResetCase{"between_coupon_dates", {d(2020, 12, 1)}, {0.05}, 0.03, {0.015, 0.015, 0.015, 0.015}},
        // A missing base rate takes the first later rate.
        ResetCase{"missing_base_rate", {d(2020, 7, 15)}, {0.05}, kMissing, {0.025, 0.025, 0.025, 0.025}},
        // A missing change keeps the rate before it.
        ResetCase{"missing_change_keeps_the_rate", {d(2020, 7, 15), d(2021, 1, 15)}, {0.05, kMissing}, 0.03, {0.015, 0.025, 0.025, 0.025}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalSchedule, ResetsPriceThroughTheSchedule) {
    ScheduleTerms terms = annual(d(2020, 1, 15), 3, 0.03);
    const std::vector<Days> dates{d(2021, 1, 15)};
    const std::vector<double> rates{0.05};
    const DatedValues changes{dates, rates};
    // The 5% reset on the first coupon date 2021-01-15 applies from the second period: 3, 5, then
    // 5 + 100.
    EXPECT_EQ(local_schedule(terms, &changes, nullptr)->amounts, (std::vector{3.0, 5.0, 105.0}));
    const std::vector<Days> twice{d(2021, 1, 15), d(2021, 1, 15)};
    const std::vector<double> two_rates{0.05, 0.06};
    const DatedValues duplicated{twice, two_rates};
    // positions_by_date finds two changes on one date and throws before any rate is aligned.
    EXPECT_THROW(local_schedule(terms, &duplicated, nullptr), DuplicateDates);
}

struct InstalmentCase {
    const char* name;
    std::vector<Days> dates;
    std::vector<double> ratios;
    std::optional<std::vector<double>> expected;
};

class Instalments : public ::testing::TestWithParam<InstalmentCase> {};

TEST_P(Instalments, RepayOnCouponDatesAndTheRestAtTheEnd) {
    const auto& c = GetParam();
    // Coupon dates run yearly from 2021-06-30 to 2024-06-30.
    ScheduleTerms terms = annual(d(2020, 6, 30), 4);
    terms.prepayment = true;
    const DatedValues instalments{c.dates, c.ratios};
    const auto flow = local_schedule(terms, nullptr, &instalments);
    ASSERT_EQ(flow.has_value(), c.expected.has_value());
    if (!flow) return;
    ASSERT_EQ(flow->amounts.size(), c.expected->size());
    for (std::size_t k = 0; k < flow->amounts.size(); ++k) EXPECT_DOUBLE_EQ(flow->amounts[k], (*c.expected)[k]) << k;
}

// two_instalments: the principal outstanding is 80 after 2022 and 50 after 2023, so residual by
// period is [100, 100, 80, 50]. The amounts are 4, 4 + 20, 3.2 + 30 and 2 + the remaining 50. On
// the last date, the 10 due is replaced by the whole residual 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, Instalments,
    ::testing::Values(
        InstalmentCase{"two_instalments", {d(2022, 6, 30), d(2023, 6, 30)}, {0.2, 0.3}, std::vector{4.0, 24.0, 33.2, 52.0}},
        InstalmentCase{"one_day_off", {d(2022, 7, 1)}, {0.2}, std::nullopt},
        InstalmentCase{"after_maturity_dropped", {d(2022, 6, 30), d(2030, 6, 30)}, {0.2, 0.5}, std::vector{4.0, 24.0, 3.2, 83.2}},
        InstalmentCase{"on_last_date_superseded", {d(2022, 6, 30), d(2024, 6, 30)}, {0.2, 0.1}, std::vector{4.0, 24.0, 3.2, 83.2}},
        InstalmentCase{"none_left", {d(2031, 6, 30)}, {0.2}, std::vector{4.0, 4.0, 4.0, 104.0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalSchedule, InstalmentsTwiceOnOneDateAreRefused) {
    ScheduleTerms terms = annual(d(2020, 6, 30), 4);
    terms.prepayment = true;
    const std::vector<Days> dates{d(2022, 6, 30), d(2022, 6, 30)};
    const std::vector<double> ratios{0.2, 0.1};
    const DatedValues instalments{dates, ratios};
    // The coupon dates pass the on-date check; aligning the instalments by date then meets
    // 2022-06-30 twice and throws.
    EXPECT_THROW(local_schedule(terms, nullptr, &instalments), DuplicateDates);
}

TEST(TimeToPayment, YearOfThePaymentDecidesTheDayCount) {
    // The dates are out of order, so the row-by-row path runs. The valuation date itself, kNoDate
    // and the 2023-01-01 date give no positive time, which leaves 184 days / 365 and 366 days /
    // 366 = 1.0.
    const std::vector<Days> dates{d(2023, 6, 30), d(2023, 12, 31), d(2024, 6, 30), kNoDate, d(2023, 1, 1)};
    const std::vector<double> amounts{1.0, 2.0, 3.0, 4.0, 5.0};
    const TimedCashFlow left = remaining_payments(dates, amounts, d(2023, 6, 30));
    EXPECT_EQ(left.times, (std::vector{184.0 / 365.0, 1.0}));
    EXPECT_EQ(left.amounts, (std::vector{2.0, 3.0}));
    // Dates in order take the same answer by another road.
    const std::vector<Days> ordered{d(2023, 6, 30), d(2023, 12, 31), d(2024, 6, 30)};
    // Ascending dates take the upper_bound path and must give the same times and amounts.
    const TimedCashFlow same = remaining_payments(ordered, std::vector{1.0, 2.0, 3.0}, d(2023, 6, 30));
    EXPECT_EQ(same.times, left.times);
    EXPECT_EQ(same.amounts, left.amounts);
    const auto single = [](Days valuation, Days payment) {
        return remaining_payments(std::vector{payment}, std::vector{1.0}, valuation).times.at(0);
    };
    // 2023-01-01 to 2024-01-01 is 365 days counted in leap 2024, while 2100 is no leap year, so
    // its 365 days give exactly 1.
    EXPECT_EQ(single(d(2023, 1, 1), d(2024, 1, 1)), 365.0 / 366.0);
    EXPECT_EQ(single(d(2099, 1, 1), d(2100, 1, 1)), 1.0);
    EXPECT_TRUE(remaining_payments({}, {}, 0).times.empty());
    // Three dates with five amounts fail the one-amount-per-date check in the PaymentSchedule
    // constructor.
    EXPECT_THROW(remaining_payments(ordered, amounts, 0), std::invalid_argument);
}

}  // namespace
}  // namespace kestrum::core
