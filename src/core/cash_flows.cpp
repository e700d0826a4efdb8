#include "core/cash_flows.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/checks.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

namespace {

// Whole days from `from` to `to`, both required (a missing date would leave the day arithmetic).
std::int64_t days_between(const char* from_what, Days from, const char* to_what, Days to) {
    require_date(from_what, from);
    require_date(to_what, to);
    return static_cast<std::int64_t>(to) - from;
}

// Every payment of a schedule is handed out as a timestamp, and coupons come at most monthly: a
// count beyond the months a timestamp spans is no schedule's.
constexpr std::int64_t kMostPayments = 12 * (year_of(kLastTimestampDay) - year_of(kFirstTimestampDay) + 1);

std::int64_t whole_months(double months) {
    if (!std::isfinite(months) || months != std::trunc(months)) {
        throw NonWholeMonths("a coupon interval of " + std::to_string(months) +
                             " months is not a whole number of months");
    }
    if (std::fabs(months) > static_cast<double>(kMonthLimit)) throw std::overflow_error("month offset out of range");
    return static_cast<std::int64_t>(months);
}

// Position of each date in `dates` (kNoDate never matches); throws DuplicateDates for a date that
// occurs twice, as aligning by date cannot choose between them.
std::unordered_map<Days, std::size_t> positions_by_date(std::span<const Days> dates, const char* what) {
    std::unordered_map<Days, std::size_t> positions;
    positions.reserve(dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i) {
        if (!positions.emplace(dates[i], i).second) {
            throw DuplicateDates(std::string("cannot align ") + what + " with two rows on one date");
        }
    }
    return positions;
}

// Each coupon date's value from the dated values, NaN where none is dated on that very day.
std::vector<double> aligned_to(std::span<const Days> coupon_dates, const DatedValues& values, const char* what) {
    const auto positions = positions_by_date(values.dates, what);
    std::vector<double> aligned(coupon_dates.size(), kMissing);
    for (std::size_t k = 0; k < coupon_dates.size(); ++k) {
        const auto it = positions.find(coupon_dates[k]);
        if (it != positions.end()) aligned[k] = values.values[it->second];
    }
    return aligned;
}

// Moves every entry one period later; the first becomes missing.
void shift_one_later(std::vector<double>& values) {
    for (std::size_t k = values.size(); k-- > 1;) values[k] = values[k - 1];
    if (!values.empty()) values[0] = kMissing;
}

void fill_forward(std::vector<double>& values) {
    for (std::size_t k = 1; k < values.size(); ++k) {
        if (std::isnan(values[k])) values[k] = values[k - 1];
    }
}

void fill_backward(std::vector<double>& values) {
    for (std::size_t k = values.size(); k-- > 1;) {
        if (std::isnan(values[k - 1])) values[k - 1] = values[k];
    }
}

}  // namespace

bool whole_half_years(double maturity_year) { return std::fmod(maturity_year, 0.5) == 0.0; }

double payment_count(Days value_date, Days maturity, double frequency) {
    const std::int64_t days = days_between("the value date", value_date, "the maturity", maturity);
    return round_half_even(act365_years(days) * frequency);
}

Days implied_maturity(Days value_date, double short_ttm, Days date) {
    const double term = short_ttm + act365_years(days_between("the value date", value_date, "the date", date));
    return add_months(value_date, require_integer_within("the term in months", round_half_even(term * 12.0),
                                                         -kMonthLimit, kMonthLimit));
}

std::vector<Days> coupon_dates(Days value_date, double interval_months, std::int64_t count) {
    std::vector<Days> dates;
    if (count < 1) return dates;
    const std::int64_t step = whole_months(interval_months);
    dates.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 1; i <= count; ++i) dates.push_back(add_months(value_date, i * step));
    return dates;
}

std::vector<double> rates_per_period(std::span<const Days> coupon_dates, double base_rate, double frequency,
                                     const DatedValues& changes) {
    if (coupon_dates.empty()) throw std::invalid_argument("a rate per period needs at least one coupon date");
    std::vector<double> rates = aligned_to(coupon_dates, changes, "coupon-rate changes");
    shift_one_later(rates);
    rates[0] = base_rate;
    fill_forward(rates);
    fill_backward(rates);
    for (double& rate : rates) rate /= frequency;
    return rates;
}

std::optional<DatedCashFlow> local_schedule(const ScheduleTerms& terms, const DatedValues* rate_changes,
                                            const DatedValues* instalments) {
    DatedCashFlow flow;
    if (terms.zero_coupon) {
        const double tenor =
            act365_years(days_between("the value date", terms.value_date, "the maturity", terms.maturity_date));
        const double coupon = terms.par_value * (tenor * terms.coupon_rate);
        flow.dates.push_back(terms.maturity_date);
        flow.amounts.push_back(terms.par_value + coupon);
        return flow;
    }

    // The integer part of (count + 1), less 1, as the schedule has always counted its periods. No
    // coupon date leaves no date to repay the principal on; a count no schedule holds, or dates a
    // timestamp cannot hold, leave no schedule either.
    const std::optional<std::int64_t> n =
        integer_within(std::trunc(terms.payment_count + 1.0) - 1.0, 1, kMostPayments);
    if (!n) return std::nullopt;
    require_date("the value date", terms.value_date);
    flow.dates = coupon_dates(terms.value_date, terms.coupon_interval, *n);
    const auto [earliest, latest] = std::minmax_element(flow.dates.begin(), flow.dates.end());
    if (*earliest < kFirstTimestampDay || *latest > kLastTimestampDay) return std::nullopt;
    const std::size_t last = flow.dates.size() - 1;

    // Instalments: only those due by the maturity take part, and they must fall on coupon dates.
    std::vector<Days> repayment_dates;
    std::vector<double> repayment_ratios;
    if (terms.prepayment) {
        if (instalments == nullptr) throw std::invalid_argument("a bond that repays in instalments needs its instalments");
        for (std::size_t i = 0; i < instalments->dates.size(); ++i) {
            const Days date = instalments->dates[i];
            if (date == kNoDate || date > terms.maturity_date) continue;
            repayment_dates.push_back(date);
            repayment_ratios.push_back(instalments->values[i]);
        }
        const auto on_coupon_dates = positions_by_date(flow.dates, "coupon dates");
        for (Days date : repayment_dates) {
            if (!on_coupon_dates.contains(date)) return std::nullopt;
        }
    }

    std::vector<double> rates;
    if (rate_changes == nullptr) {
        rates.assign(flow.dates.size(), terms.coupon_rate / terms.coupon_frequency);
    } else {
        rates = rates_per_period(flow.dates, terms.coupon_rate, terms.coupon_frequency, *rate_changes);
    }

    flow.amounts.resize(flow.dates.size());
    if (!terms.prepayment) {
        for (std::size_t k = 0; k < flow.dates.size(); ++k) {
            const double principal = k == last ? terms.par_value : 0.0;
            flow.amounts[k] = terms.par_value * rates[k] + principal;
        }
        return flow;
    }

    // The principal outstanding after each instalment, by the running sum of the ratios (a
    // missing ratio adds nothing and leaves its own entry missing).
    std::vector<double> outstanding(repayment_dates.size());
    double repaid = 0.0;
    for (std::size_t i = 0; i < repayment_dates.size(); ++i) {
        const double ratio = repayment_ratios[i];
        if (std::isnan(ratio)) {
            outstanding[i] = kMissing;
        } else {
            repaid += ratio;
            outstanding[i] = terms.par_value - repaid * terms.par_value;
        }
    }
    const DatedValues repayments{repayment_dates, outstanding};
    // Entry k: the principal outstanding during period k, par until the first instalment.
    std::vector<double> residual = aligned_to(flow.dates, repayments, "instalments");
    shift_one_later(residual);
    fill_forward(residual);
    for (double& value : residual) {
        if (std::isnan(value)) value = terms.par_value;
    }

    std::vector<double> principal(flow.dates.size(), 0.0);
    const auto position = positions_by_date(flow.dates, "coupon dates");
    for (std::size_t i = 0; i < repayment_dates.size(); ++i) {
        principal[position.at(repayment_dates[i])] = repayment_ratios[i] * terms.par_value;
    }
    // Whatever is still outstanding is repaid on the last coupon date.
    principal[last] = residual[last];
    for (std::size_t k = 0; k < flow.dates.size(); ++k) flow.amounts[k] = residual[k] * rates[k] + principal[k];
    return flow;
}

TimedCashFlow remaining_payments(std::span<const Days> dates, std::span<const double> amounts,
                                 Days valuation_date) {
    TimedCashFlow remaining;
    PaymentSchedule({{dates.begin(), dates.end()}, {amounts.begin(), amounts.end()}})
        .append_remaining(valuation_date, remaining.times, remaining.amounts);
    return remaining;
}

PaymentSchedule::PaymentSchedule(DatedCashFlow flow) : flow_(std::move(flow)) {
    if (flow_.dates.size() != flow_.amounts.size()) throw std::invalid_argument("one amount per payment date");
    year_days_.reserve(flow_.dates.size());
    for (Days date : flow_.dates) year_days_.push_back(date == kNoDate ? kMissing : days_in_year_of(date));
    ascending_ = std::is_sorted(flow_.dates.begin(), flow_.dates.end()) &&
                 (flow_.dates.empty() || flow_.dates.front() != kNoDate);
}

void PaymentSchedule::append_remaining(Days valuation_date, std::vector<double>& times,
                                       std::vector<double>& amounts) const {
    if (valuation_date == kNoDate) return;
    const std::size_t n = flow_.dates.size();
    const auto time = [&](std::size_t i) {
        return static_cast<double>(static_cast<std::int64_t>(flow_.dates[i]) - valuation_date) / year_days_[i];
    };
    if (ascending_) {
        // Dates in order: the payments after the valuation date are one run at the end.
        const std::size_t first = static_cast<std::size_t>(
            std::upper_bound(flow_.dates.begin(), flow_.dates.end(), valuation_date) - flow_.dates.begin());
        for (std::size_t i = first; i < n; ++i) times.push_back(time(i));
        amounts.insert(amounts.end(), flow_.amounts.begin() + static_cast<std::ptrdiff_t>(first), flow_.amounts.end());
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Missing dates and dates on or before the valuation date give no positive time.
        const double t = time(i);
        if (!(t > 0.0)) continue;
        times.push_back(t);
        amounts.push_back(flow_.amounts[i]);
    }
}

}  // namespace kestrum::core
