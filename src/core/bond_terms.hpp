#pragma once

// One day's return of a bond decomposed by repricing. The bond is priced from its previous yield
// on its previous date's cash flow twice: with the yield rolled down its own valuation curve
// (carry price) and with the yield moved by the treasury curve's change (change price). The clean
// prices chain into carry, interest-rate and spread returns; key-rate durations and the effective
// convexity split the interest-rate return further. Every return is a fraction of the previous
// dirty price; a missing input gives a missing (NaN) term, never an error.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "core/interpolation.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

// The key rates, in the order of every key-rate selection and result: their column labels and
// their tenors in years.
inline constexpr std::size_t kKeyRates = 8;
inline constexpr std::array<const char*, kKeyRates> kKeyRateLabels{"krd_3m", "krd_6m", "krd_1y", "krd_3y",
                                                                   "krd_5y", "krd_7y", "krd_10y", "krd_30y"};
inline constexpr std::array<double, kKeyRates> kKeyRateTenors{0.25, 0.5, 1.0, 3.0, 5.0, 7.0, 10.0, 30.0};

// The columns of one day's terms, in table order.
enum OneDayColumn : std::size_t {
    kChangeReturn,
    kCarryReturn,
    kSpreadReturn,
    kInterestRateReturn,
    kDurationReturn,
    kConvexityReturn,
    kHigherOrderReturn,
    kFirstKeyRate,  // then the eight key-rate terms in tenor order
    kOneDayColumns = kFirstKeyRate + kKeyRates,
};
using OneDayTerms = std::array<double, kOneDayColumns>;

// A bond's two model dirty prices, each scaled by the quoted previous dirty price over the model
// price at the previous yield, so that a price at the unchanged yield is the quoted one.
struct RepricedBond {
    double carry_dirty;
    double change_dirty;
};

struct Repricing {
    std::span<const double> times;    // years to each remaining payment, from the previous date
    std::span<const double> amounts;  // the payments
    std::optional<double> frequency;  // none for a schedule that is not regular
    double previous_ytm;
    double previous_dirty;
    double previous_ttm;
    double current_ttm;
};

// carry yield  = y0 + own(T1) - own(T0)   (own: the bond's valuation curve of the previous date)
// change yield = y0 + treasury1(T1) - treasury0(T1)
// Throws what core::ytm_price throws (ZeroFrequency).
RepricedBond reprice_bond(const Repricing& bond, const LinearCurve& own_curve, const LinearCurve& previous_treasury,
                          const LinearCurve& current_treasury);

// The inputs of one bond on one day, NaN where its row or value is missing.
struct DayBond {
    double current_clean = kMissing;     // C1
    double principal = kMissing;         // K, principal repaid on the current date
    double previous_dirty = kMissing;    // D0
    double previous_clean = kMissing;    // C0
    double previous_accrued = kMissing;  // A0
    double carry_dirty = kMissing;       // NaN unless repriced
    double change_dirty = kMissing;
    bool has_exposure = false;  // a row in the previous date's exposures
    std::array<double, kKeyRates> key_rate_durations{kMissing, kMissing, kMissing, kMissing,
                                                     kMissing, kMissing, kMissing, kMissing};
    double convexity = kMissing;
};

// The treasury spot curve's move over the day: at each key tenor, and its mean over every tenor
// of the curves (missing moves skipped).
struct SpotMove {
    std::array<double, kKeyRates> at_key_tenor;
    double mean;
};

// change = (C1 + K - carry clean) / D0, carry = (carry clean - C0) / D0,
// spread = (C1 + K - change clean) / D0, interest rate = (change clean - carry clean) / D0, with
// clean = dirty - A0; key rate k = -(duration k * move k); duration = their sum, missing ones
// skipped; convexity = effective convexity * mean^2 / 2; higher order = interest rate - duration
// - convexity. A bond without an exposure row has no key-rate, duration or convexity term.
OneDayTerms one_day_terms(const DayBond& bond, const SpotMove& move);

}  // namespace kestrum::core
