/*
 * Tests the calendar helpers: round trips between day counts and civil dates over four centuries,
 * and the Gregorian leap rule. It also covers ACT/365 year fractions, add_months with month-end
 * clipping, flooring of nanosecond timestamps into days, and rounding of halves to even.
 */
#include "core/dates.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/panel.hpp"

namespace kestrum::core {
namespace {

Days d(int y, int m, int day) { return days_from_civil(y, m, day); }

TEST(Dates, CivilRoundTripOverFourCenturies) {
    EXPECT_EQ(d(1970, 1, 1), 0);
    // 2000 is divisible by 400 and so is a leap year, putting 29 February between these two dates.
    EXPECT_EQ(d(2000, 3, 1) - d(2000, 2, 28), 2);
    // Every day from 1800 through 2200, crossing the common years 1900 and 2100 and the leap year
    // 2000.
    for (Days day = d(1800, 1, 1); day <= d(2200, 12, 31); ++day) {
        const CivilDate c = civil_from_days(day);
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), day);
        ASSERT_GE(c.day, 1);
        ASSERT_LE(c.day, days_in_month(c.year, c.month));
    }
}

TEST(Dates, LeapYearsFollowTheGregorianRule) {
    EXPECT_EQ(days_in_year(2000), 366);
    EXPECT_EQ(days_in_year(2024), 366);
    EXPECT_EQ(days_in_year(2100), 365);
    EXPECT_EQ(days_in_year(2023), 365);
    EXPECT_EQ(days_in_year_of(d(2024, 12, 31)), 366);
}

TEST(Dates, Act365CountsEveryYear365Days) {
    EXPECT_EQ(act365_years(d(2024, 1, 1) - d(2023, 1, 1)), 1.0);
    // 2024 has 366 days, but ACT/365 still divides by 365.
    EXPECT_EQ(act365_years(d(2025, 1, 1) - d(2024, 1, 1)), 366.0 / 365.0);
    EXPECT_EQ(act365_years(-365), -1.0);
}

struct MonthCase {
    CivilDate from;
    std::int64_t months;
    CivilDate to;
};

class AddMonths : public ::testing::TestWithParam<MonthCase> {};

TEST_P(AddMonths, ClipsToTheTargetMonthsLastDay) {
    const auto& [from, months, to] = GetParam();
    EXPECT_EQ(add_months(d(from.year, from.month, from.day), months), d(to.year, to.month, to.day));
}

// Covers clipping into February of a leap year and a common year, steps backward across a year
// end, and 29 February moved to a common year (clipped) and to a leap year (kept). The date before
// 1970 exercises negative day counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddMonths,
    ::testing::Values(MonthCase{{2020, 1, 31}, 1, {2020, 2, 29}}, MonthCase{{2021, 1, 31}, 1, {2021, 2, 28}},
                      MonthCase{{2020, 8, 31}, 6, {2021, 2, 28}}, MonthCase{{2020, 8, 31}, 12, {2021, 8, 31}},
                      MonthCase{{2021, 1, 10}, 32, {2023, 9, 10}}, MonthCase{{2020, 3, 31}, -1, {2020, 2, 29}},
                      MonthCase{{2020, 1, 15}, -13, {2018, 12, 15}}, MonthCase{{2024, 2, 29}, 12, {2025, 2, 28}},
                      MonthCase{{2024, 2, 29}, 48, {2028, 2, 29}}, MonthCase{{1969, 12, 31}, 2, {1970, 2, 28}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Dates, NanosecondsFloorToTheirDay) {
    EXPECT_EQ(days_from_nanoseconds(0), 0);
    EXPECT_EQ(days_from_nanoseconds(kNanosecondsPerDay - 1), 0);
    EXPECT_EQ(days_from_nanoseconds(-1), -1);
    // 2020-01-02 is 18263 days after the epoch, and 18263 × 86400 = 1577923200 seconds.
    EXPECT_EQ(nanoseconds_from_days(d(2020, 1, 2)), 1577923200LL * 1'000'000'000);
}

TEST(Dates, WholeDaysBetweenTimestampsFloorWithoutOverflow) {
    constexpr std::int64_t kDay = kNanosecondsPerDay;
    EXPECT_EQ(whole_days_between(0, 3 * kDay), 3);
    EXPECT_EQ(whole_days_between(0, 3 * kDay - 1), 2);
    // From half a day after the epoch to half a day before: days 0 and -1 with equal times of day,
    // so exactly -1.
    EXPECT_EQ(whole_days_between(kDay / 2, -kDay / 2), -1);
    EXPECT_EQ(whole_days_between(3 * kDay, 0), -3);
    // The ends of the int64 range, whose difference no int64 holds.
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min() + 1;
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    // Reference result in 128-bit integers, where the difference fits, floored the same way.
    const auto exact = [](std::int64_t from, std::int64_t to) {
        const __int128 diff = static_cast<__int128>(to) - from;
        __int128 days = diff / kDay;
        if (diff % kDay < 0) --days;
        return static_cast<std::int64_t>(days);
    };
    EXPECT_EQ(whole_days_between(lo, hi), exact(lo, hi));
    EXPECT_EQ(whole_days_between(hi, lo), exact(hi, lo));
}

TEST(Dates, HalvesRoundToEven) {
    EXPECT_EQ(round_half_even(31.5), 32.0);
    EXPECT_EQ(round_half_even(28.5), 28.0);
    EXPECT_EQ(round_half_even(-2.5), -2.0);
    EXPECT_EQ(round_half_even(10.011), 10.0);
    // NaN passes through unchanged.
    EXPECT_TRUE(std::isnan(round_half_even(kMissing)));
}

}  // namespace
}  // namespace kestrum::core
