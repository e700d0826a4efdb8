#pragma once

// A bond's payments: the local schedule of a fixed-rate or zero-coupon bond from its terms, coupon
// resets and instalments; the per-date facts the schedule rests on; and the payments left after a
// valuation date by time to payment.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/dates.hpp"

namespace kestrum::core {

// Payments indexed by payment date, in schedule order.
struct DatedCashFlow {
    std::vector<Days> dates;
    std::vector<double> amounts;
};

// Payments after a valuation date indexed by time to payment in years, in schedule order.
struct TimedCashFlow {
    std::vector<double> times;
    std::vector<double> amounts;
};

// Dated values of one bond (coupon-rate changes, instalment ratios) in the provider's row order.
struct DatedValues {
    std::span<const Days> dates;
    std::span<const double> values;
};

// The month arithmetic only moves by whole months (a coupon frequency that does not divide 12).
class NonWholeMonths : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Two rows of a bond's resets or instalments on one date: no date-by-date alignment exists.
class DuplicateDates : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---------------------------------------------------------------------------------------------
// Per-date facts of a bond

// Whether a term in years is a whole number of half-years (2.5 and 3.0 are, 2.75, NaN are not).
bool whole_half_years(double maturity_year);

// Coupon payments from `value_date` to `maturity`: days / 365 * frequency, a half rounded to the
// even neighbour (1827 days at two a year: 10.011 -> 10). Both dates are required (OutOfRange).
double payment_count(Days value_date, Days maturity, double frequency);

// The maturity a valuation's time to maturity implies on `date`: value_date plus the bond's term
// in whole months, term = short_ttm + days(value_date, date) / 365, months = round(term * 12) with
// halves to even. Throws OutOfRange for a missing date and for a term that is no whole number of
// months within +-1e9 once rounded (not finite, or absurd).
Days implied_maturity(Days value_date, double short_ttm, Days date);

// ---------------------------------------------------------------------------------------------
// Local schedule

// What the schedule reads of a bond on one valuation date.
struct ScheduleTerms {
    bool zero_coupon = false;
    Days value_date = 0;
    Days maturity_date = 0;  // the date the bond is taken to end on that valuation date
    double par_value = 0.0;
    double coupon_rate = 0.0;  // annual, a decimal fraction
    double coupon_frequency = 0.0;
    double coupon_interval = 0.0;  // months between coupon dates
    double payment_count = 0.0;    // a whole number held as a float
    bool prepayment = false;       // repays its face value in instalments
};

// value_date + i * interval months for i = 1..count, each counted from the value date. Throws
// NonWholeMonths when a step is not a whole number of months.
std::vector<Days> coupon_dates(Days value_date, double interval_months, std::int64_t count);

// The coupon rate of each period, divided by the frequency: the base rate for the first period; a
// change listed on a coupon date applies from the next period on; changes on other dates are
// ignored; a missing rate takes the one before it, or after it when the base rate is missing.
// Throws DuplicateDates when two changes share a date, std::invalid_argument for no coupon date.
std::vector<double> rates_per_period(std::span<const Days> coupon_dates, double base_rate, double frequency,
                                     const DatedValues& changes);

// The whole dated schedule, or nullopt when no local schedule can be given: instalments off the
// coupon dates, a coupon bond without a single coupon date, or a count of payments (or coupon
// dates) beyond what a nanosecond timestamp spans, NaN included. A zero-coupon bond pays par plus
// simple interest (days / 365 * rate) once, at its maturity. Coupon resets and instalments are
// optional; instalments are read only when `terms.prepayment` is set and must then be given.
std::optional<DatedCashFlow> local_schedule(const ScheduleTerms& terms, const DatedValues* rate_changes,
                                            const DatedValues* instalments);

// ---------------------------------------------------------------------------------------------
// Time to payment

// Days in the payment's own calendar year decide the year fraction: days from `valuation_date`
// to the payment / 365 or 366. Only payments strictly after the valuation date are kept; missing
// dates (kNoDate) are dropped.
TimedCashFlow remaining_payments(std::span<const Days> dates, std::span<const double> amounts,
                                 Days valuation_date);

// A dated cash flow prepared to be read at many valuation dates: the length of each payment's
// year is worked out once.
class PaymentSchedule {
public:
    explicit PaymentSchedule(DatedCashFlow flow);
    const DatedCashFlow& dated() const { return flow_; }
    // Appends the payments strictly after `valuation_date` to `times` and `amounts`, as
    // remaining_payments gives them.
    void append_remaining(Days valuation_date, std::vector<double>& times, std::vector<double>& amounts) const;

private:
    DatedCashFlow flow_;
    std::vector<double> year_days_;
    bool ascending_ = false;
};

}  // namespace kestrum::core
