/*
 * Computes each bond row's holding and clean return against the same bond's preceding row, found
 * in one pass that keeps the last row seen per bond code. From the two rows it derives the
 * principal repaid, infers a coupon when the end-of-day accrued interest did not rise, and divides
 * by the previous dirty price. Missing inputs turn the returns into 0 but leave the principal as
 * computed, NaN included.
 */
#include "core/holding_returns.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/checks.hpp"
#include "core/dates.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Whole days from one timestamp to a later one, as a Timedelta counts them (floor).
double whole_days(std::int64_t from_ns, std::int64_t to_ns) {
    // INT64_MIN on either side gives a missing day count, through which a computed coupon becomes
    // missing and then 0.
    if (from_ns == kNaT || to_ns == kNaT) return kMissing;
    return static_cast<double>(whole_days_between(from_ns, to_ns));
}

}  // namespace

HoldingReturns holding_returns(const ValuationRows& rows) {
    const std::size_t n = rows.bond.size();
    require_length("date_ns", rows.date_ns.size(), n);
    require_length("accrued_intraday", rows.accrued_intraday.size(), n);
    require_length("accrued_eod", rows.accrued_eod.size(), n);
    require_length("residual_principal", rows.residual_principal.size(), n);
    require_length("dirty_price", rows.dirty_price.size(), n);
    require_length("clean_price", rows.clean_price.size(), n);
    HoldingReturns out{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    // Bond code to its latest row so far; negative codes never enter, so such a row never has a
    // previous row.
    std::unordered_map<std::int64_t, std::size_t> last_row;
    last_row.reserve(1024);
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t previous = -1;
        if (rows.bond[i] >= 0) {
            // A code's first row stores itself and keeps previous at -1; each later row reads the
            // stored row and replaces it.
            auto [it, first] = last_row.try_emplace(rows.bond[i], i);
            if (!first) {
                previous = static_cast<std::int64_t>(it->second);
                it->second = i;
            }
        }
        const auto before = [&](std::span<const double> column) {
            return previous < 0 ? kMissing : column[static_cast<std::size_t>(previous)];
        };
        // 1 on a first row, so no extra days of accrual are added; Friday to Monday gives 3.
        const double day_interval = previous < 0 ? 1.0 : whole_days(rows.date_ns[static_cast<std::size_t>(previous)],
                                                                     rows.date_ns[i]);
        // The accrual of the row's own day, used as the daily rate for the days in between.
        const double accrual = rows.accrued_eod[i] - rows.accrued_intraday[i];
        const double principal = before(rows.residual_principal) - rows.residual_principal[i];
        const double previous_eod = before(rows.accrued_eod);
        const double accrued_diff = rows.accrued_eod[i] - previous_eod;
        const double remaining = (day_interval - 1.0) * accrual;
        // When the accrued interest fell or stayed, the coupon is the previous close's accrued
        // plus the days in between, less what accrued again by today: 1.20 + 2 * 0.01 - 0.02 =
        // 1.20 over a weekend. On a first row the difference is NaN, the comparison fails, and the
        // missing result becomes 0.
        const double coupon = accrued_diff > 0 ? 0.0 : zero_if_missing(previous_eod + remaining - rows.accrued_intraday[i]);
        const double previous_dirty = before(rows.dirty_price);
        out.principal[i] = principal;
        // A missing previous dirty price or principal makes the ratio NaN and so the return 0.
        out.holding[i] = zero_if_missing((rows.dirty_price[i] + principal + coupon - previous_dirty) / previous_dirty);
        out.clean[i] = zero_if_missing((rows.clean_price[i] + principal - before(rows.clean_price)) / previous_dirty);
    }
    return out;
}

}  // namespace kestrum::core
