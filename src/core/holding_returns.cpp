#include "core/holding_returns.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "core/dates.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

double fill_zero(double value) { return std::isnan(value) ? 0.0 : value; }

// Whole days from one timestamp to a later one, as a Timedelta counts them (floor).
double whole_days(std::int64_t from_ns, std::int64_t to_ns) {
    if (from_ns == kNaT || to_ns == kNaT) return kMissing;
    return static_cast<double>(whole_days_between(from_ns, to_ns));
}

}  // namespace

HoldingReturns holding_returns(const ValuationRows& rows) {
    const std::size_t n = rows.bond.size();
    for (const std::size_t size : {rows.date_ns.size(), rows.accrued_intraday.size(), rows.accrued_eod.size(),
                                   rows.residual_principal.size(), rows.dirty_price.size(), rows.clean_price.size()}) {
        if (size != n) throw std::invalid_argument("valuation columns differ in length");
    }
    HoldingReturns out{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    std::unordered_map<std::int64_t, std::size_t> last_row;
    last_row.reserve(1024);
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t previous = -1;
        if (rows.bond[i] >= 0) {
            auto [it, first] = last_row.try_emplace(rows.bond[i], i);
            if (!first) {
                previous = static_cast<std::int64_t>(it->second);
                it->second = i;
            }
        }
        const auto before = [&](std::span<const double> column) {
            return previous < 0 ? kMissing : column[static_cast<std::size_t>(previous)];
        };
        const double day_interval = previous < 0 ? 1.0 : whole_days(rows.date_ns[static_cast<std::size_t>(previous)],
                                                                     rows.date_ns[i]);
        const double accrual = rows.accrued_eod[i] - rows.accrued_intraday[i];
        const double principal = before(rows.residual_principal) - rows.residual_principal[i];
        const double previous_eod = before(rows.accrued_eod);
        const double accrued_diff = rows.accrued_eod[i] - previous_eod;
        const double remaining = (day_interval - 1.0) * accrual;
        const double coupon = accrued_diff > 0 ? 0.0 : fill_zero(previous_eod + remaining - rows.accrued_intraday[i]);
        const double previous_dirty = before(rows.dirty_price);
        out.principal[i] = principal;
        out.holding[i] = fill_zero((rows.dirty_price[i] + principal + coupon - previous_dirty) / previous_dirty);
        out.clean[i] = fill_zero((rows.clean_price[i] + principal - before(rows.clean_price)) / previous_dirty);
    }
    return out;
}

}  // namespace kestrum::core
