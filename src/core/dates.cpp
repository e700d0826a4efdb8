#include "core/dates.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/checks.hpp"

namespace kestrum::core {

Days add_months(Days date, std::int64_t months) {
    // The year arithmetic below stays in range only for a date of the calendar: a missing one
    // (kNoDate, the lowest day count) would leave it.
    require_date("the date moved by months", date);
    if (months > kMonthLimit || months < -kMonthLimit) throw std::overflow_error("month offset out of range");
    const CivilDate from = civil_from_days(date);
    const std::int64_t month_index = static_cast<std::int64_t>(from.year) * 12 + (from.month - 1) + months;
    // Floor division: month_index may be negative for years before 0.
    std::int64_t year = month_index / 12;
    std::int64_t month0 = month_index % 12;
    if (month0 < 0) {
        month0 += 12;
        year -= 1;
    }
    // Near the ends of the day count, days_from_civil would leave int.
    constexpr std::int64_t kYearLimit = 5'800'000;
    if (year > kYearLimit || year < -kYearLimit) throw std::overflow_error("month offset out of range");
    const int y = static_cast<int>(year);
    const int m = static_cast<int>(month0) + 1;
    return days_from_civil(y, m, std::min(from.day, days_in_month(y, m)));
}

double round_half_even(double value) {
    // The default rounding mode rounds halves to even, which is what numpy's rint does.
    return std::nearbyint(value);
}

}  // namespace kestrum::core
