#pragma once

// Civil (proleptic Gregorian) dates as whole days since 1970-01-01, and the calendar rules the
// bond side counts with: month arithmetic with month-end clipping, leap-year day counts, and
// numpy's rounding of halves to the even neighbour.

#include <cstdint>
#include <limits>

namespace kestrum::core {

// Days since 1970-01-01; negative before it.
using Days = std::int32_t;

// Stands for a missing date (NaT) wherever a date may be missing.
constexpr Days kNoDate = std::numeric_limits<Days>::min();

struct CivilDate {
    int year;
    int month;  // 1..12
    int day;    // 1..31
};

constexpr std::int64_t kNanosecondsPerDay = 86'400'000'000'000;

// The days a nanosecond timestamp (datetime64[ns]) holds: 1677-09-22 through 2262-04-11. Dates
// handed out to pandas must lie within them.
constexpr Days kFirstTimestampDay = -106751;
constexpr Days kLastTimestampDay = 106750;

constexpr bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int days_in_year(int year) { return is_leap_year(year) ? 366 : 365; }

constexpr int days_in_month(int year, int month) {
    constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kLengths[month - 1];
}

// Howard Hinnant's algorithms: exact for every date the int32 day count can hold.
constexpr Days days_from_civil(int year, int month, int day) {
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<Days>(era * 146097 + doe - 719468);
}

constexpr CivilDate civil_from_days(Days days) {
    const std::int64_t z = static_cast<std::int64_t>(days) + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return {year, month, day};
}

constexpr int year_of(Days days) { return civil_from_days(days).year; }

// Days in the calendar year the date lies in: 366 in a leap year, else 365.
constexpr int days_in_year_of(Days days) { return days_in_year(year_of(days)); }

// The day count of the bond side, ACT/365: calendar days over a year of 365 days. Only a time to
// payment counts the payment's own calendar year instead (days_in_year_of, 366 in a leap year).
inline constexpr double kDaysPerYear = 365.0;
constexpr double act365_years(std::int64_t days) { return static_cast<double>(days) / kDaysPerYear; }

// Month offsets add_months accepts: far beyond any date a day count of this width holds, which
// keeps its year arithmetic in range.
inline constexpr std::int64_t kMonthLimit = 12 * 5'000'000LL;

// The date `months` calendar months after (or before) `date`, keeping its day of the month or
// taking the target month's last day when that month is shorter: 2020-01-31 plus one month is
// 2020-02-29. A schedule counts every date from its origin, so that a day lost to a short month
// comes back in the next long one. Throws std::overflow_error beyond kMonthLimit either way.
Days add_months(Days date, std::int64_t months);

// Floor division of a nanosecond timestamp into its day; the time of day is dropped.
constexpr Days days_from_nanoseconds(std::int64_t ns) {
    std::int64_t days = ns / kNanosecondsPerDay;
    if (ns % kNanosecondsPerDay < 0) --days;
    return static_cast<Days>(days);
}

// Whole days from one nanosecond timestamp to another, a partial day dropped toward minus
// infinity as a Timedelta counts them. Exact for any two timestamps: the difference itself, which
// may leave the int64 range, is never formed.
constexpr std::int64_t whole_days_between(std::int64_t from_ns, std::int64_t to_ns) {
    const auto rest = [](std::int64_t ns) {
        const std::int64_t r = ns % kNanosecondsPerDay;
        return r < 0 ? r + kNanosecondsPerDay : r;
    };
    const std::int64_t days = static_cast<std::int64_t>(days_from_nanoseconds(to_ns)) - days_from_nanoseconds(from_ns);
    return rest(to_ns) < rest(from_ns) ? days - 1 : days;
}

constexpr std::int64_t nanoseconds_from_days(Days days) {
    return static_cast<std::int64_t>(days) * kNanosecondsPerDay;
}

// Rounds to the nearest whole number, a half going to the even neighbour (31.5 -> 32,
// 28.5 -> 28), as numpy rounds; NaN and infinities stay as they are.
double round_half_even(double value);

}  // namespace kestrum::core
