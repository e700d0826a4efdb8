/*
 * Implements the repricing and one-day split of a bond's return. reprice_bond prices the previous
 * cash flows at two shifted yields and scales both by the quoted over the model previous dirty
 * price. one_day_terms turns those dirty prices into clean returns over the previous dirty price.
 * It splits the interest-rate part into key-rate, convexity and higher-order terms.
 */
#include "core/bond_terms.hpp"

#include <cmath>

#include "core/pricing.hpp"

namespace kestrum::core {

RepricedBond reprice_bond(const Repricing& bond, const LinearCurve& own_curve, const LinearCurve& previous_treasury,
                          const LinearCurve& current_treasury) {
    const double model_dirty = ytm_price(bond.times, bond.amounts, bond.previous_ytm, bond.frequency);
    // At the previous yield the model price times this ratio is exactly the quoted dirty price.
    const double adjust_ratio = bond.previous_dirty / model_dirty;
    // The own curve is read at both times to maturity, so only its roll-down over the day moves
    // the yield.
    const double carry_ytm = bond.previous_ytm + own_curve(bond.current_ttm) - own_curve(bond.previous_ttm);
    const double carry = ytm_price(bond.times, bond.amounts, carry_ytm, bond.frequency) * adjust_ratio;
    // Both treasury curves are read at the current time to maturity, so only the curve's shift
    // over the day moves the yield.
    const double change_ytm =
        bond.previous_ytm + current_treasury(bond.current_ttm) - previous_treasury(bond.current_ttm);
    const double change = ytm_price(bond.times, bond.amounts, change_ytm, bond.frequency) * adjust_ratio;
    return {carry, change};
}

OneDayTerms one_day_terms(const DayBond& bond, const SpotMove& move) {
    OneDayTerms terms;
    // Both prices are made clean with the previous date's accrued interest, the same amount taken
    // off C0's dirty price.
    const double carry_clean = bond.carry_dirty - bond.previous_accrued;
    const double change_clean = bond.change_dirty - bond.previous_accrued;
    const double current = bond.current_clean + bond.principal;
    const double base = bond.previous_dirty;
    terms[kChangeReturn] = (current - carry_clean) / base;
    terms[kCarryReturn] = (carry_clean - bond.previous_clean) / base;
    terms[kSpreadReturn] = (current - change_clean) / base;
    terms[kInterestRateReturn] = (change_clean - carry_clean) / base;
    if (!bond.has_exposure) {
        // With no exposure row every exposure term is NaN, so the higher-order term below is NaN
        // too.
        for (std::size_t k = 0; k < kKeyRates; ++k) terms[kFirstKeyRate + k] = kMissing;
        terms[kDurationReturn] = kMissing;
        terms[kConvexityReturn] = kMissing;
    } else {
        double duration = 0.0;
        for (std::size_t k = 0; k < kKeyRates; ++k) {
            const double term = -(bond.key_rate_durations[k] * move.at_key_tenor[k]);
            terms[kFirstKeyRate + k] = term;
            // A missing key-rate term is skipped, so duration is 0 when every one is missing.
            if (!std::isnan(term)) duration += term;
        }
        terms[kDurationReturn] = duration;
        terms[kConvexityReturn] = bond.convexity * (move.mean * move.mean) / 2.0;
    }
    // NaN in any of the three terms makes the higher-order term NaN.
    terms[kHigherOrderReturn] = terms[kInterestRateReturn] - terms[kDurationReturn] - terms[kConvexityReturn];
    return terms;
}

}  // namespace kestrum::core
