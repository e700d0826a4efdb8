#include "core/bond_tables.hpp"

#include <cmath>

namespace kestrum::core {

Days first_exercise_from(std::span<const Days> exercise_dates, Days date) {
    for (Days exercise : exercise_dates) {
        if (exercise != kNoDate && (date == kNoDate || exercise >= date)) return exercise;
    }
    return kNoDate;
}

BondDay bond_day(const BondTerms& terms, const BondQuote& quote, Days date, bool options_known) {
    BondDay day;
    if (!terms.fixed_or_zero) return day;

    // Valued on both the short and the long (to-exercise) basis: the bond carries an option.
    day.with_option = !std::isnan(quote.short_ttm) && !std::isnan(quote.long_ttm);
    day.short_maturity = terms.maturity_date;
    bool exercise_moved = false;
    bool expired = false;
    if (options_known) {
        day.with_option = day.with_option || terms.option_listed;
        const Days first = first_exercise_from(terms.exercise_dates, kNoDate);
        Days next = first_exercise_from(terms.exercise_dates, date);
        if (next == kNoDate) next = terms.maturity_date;
        // Only a bond with an exercise date can have seen it pass.
        exercise_moved = first != kNoDate && next != first;
        expired = (next != kNoDate && next == date) || (first != kNoDate && next == kNoDate);
        if (day.with_option) day.short_maturity = next;
    }
    day.coupon_interval = 12.0 / terms.coupon_frequency;

    // Stated dates that no longer hold: the valuation's time to maturity tells the maturity.
    const bool replace = terms.maturity_changed || expired || exercise_moved;
    if (replace && terms.value_date != kNoDate && !std::isnan(quote.short_ttm) &&
        !std::isnan(day.coupon_interval) && terms.coupon_frequency > 0) {
        day.short_maturity = implied_maturity(terms.value_date, quote.short_ttm, date);
    }

    day.tabled = day.short_maturity != kNoDate && terms.value_date != kNoDate &&
                 !std::isnan(terms.coupon_frequency) && quote.curve_name && !std::isnan(quote.short_ytm) &&
                 !std::isnan(quote.short_ttm);
    if (!day.tabled) return day;
    day.payment_count = payment_count(terms.value_date, day.short_maturity, terms.coupon_frequency);
    const bool rate_changed = terms.rate_changed_from != kNoDate && terms.rate_changed_from <= date;
    day.rebuild = terms.maturity_changed || rate_changed || exercise_moved || expired || terms.initial_missing;
    return day;
}

}  // namespace kestrum::core
