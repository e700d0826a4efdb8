#pragma once

// The per-date facts of a bond that decide where its cash flows come from on a trading date: the
// date it is taken to mature on, its coupon count, and whether the provider's initial schedule
// still serves it.

#include <span>

#include "core/cash_flows.hpp"
#include "core/dates.hpp"

namespace kestrum::core {

// What a bond's basic information, option clauses, coupon resets and provider schedules say,
// whatever the date.
struct BondTerms {
    bool fixed_or_zero = false;  // coupon method "fixed_rate" or "zero_coupon"
    Days value_date = kNoDate;
    Days maturity_date = kNoDate;
    double coupon_frequency = 0.0;  // NaN when missing
    bool maturity_changed = false;  // initial and current maturity both known and different
    bool option_listed = false;     // has a put or call clause
    // Exercise dates of its clauses in the option table's order (kNoDate where missing).
    std::span<const Days> exercise_dates;
    Days rate_changed_from = kNoDate;  // publication from which its coupon rate has changed
    bool initial_missing = false;      // the provider has no initial schedule for it
};

// The bond's valuations on the date.
struct BondQuote {
    double short_ttm = 0.0;  // NaN without a short valuation
    double short_ytm = 0.0;
    bool curve_name = false;  // the short valuation names its curve
    double long_ttm = 0.0;   // NaN without a long valuation
};

struct BondDay {
    bool tabled = false;  // the bond has a row in the date's table
    bool with_option = false;
    bool rebuild = false;  // the provider's initial schedule cannot serve it
    Days short_maturity = kNoDate;
    double coupon_interval = 0.0;  // months
    double payment_count = 0.0;
};

// The first of `exercise_dates`, in their given order, that is on or after `date` (any known one
// when `date` is kNoDate); kNoDate when there is none. On dates sorted ascending, as the option
// table keeps them, that is the earliest exercise still to come.
Days first_exercise_from(std::span<const Days> exercise_dates, Days date);

// A bond's row of the table of `date`. `options_known` says whether the provider answered the
// option query at all; only then do exercise dates and expiries move the maturity.
BondDay bond_day(const BondTerms& terms, const BondQuote& quote, Days date, bool options_known);

}  // namespace kestrum::core
