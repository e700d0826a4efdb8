#pragma once

// A bond's daily holding return (full price with coupon and principal repaid) and clean return
// from one valuation row to its next, the coupon inferred from the accrued interest.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrum::core {

// Valuation rows in table order; each bond's rows are taken in that order as consecutive dates.
struct ValuationRows {
    std::span<const std::int64_t> bond;     // a code per bond; -1 groups the row with no other
    std::span<const std::int64_t> date_ns;  // nanoseconds since the epoch, INT64_MIN for a missing date
    std::span<const double> accrued_intraday;
    std::span<const double> accrued_eod;
    std::span<const double> residual_principal;
    std::span<const double> dirty_price;
    std::span<const double> clean_price;
};

struct HoldingReturns {
    std::vector<double> holding;    // 0.0 where an input is missing
    std::vector<double> clean;      // 0.0 where an input is missing
    std::vector<double> principal;  // repaid since the previous row; NaN on a bond's first row
};

// Per row, with "previous" the bond's preceding row (missing on its first row):
//   principal = previous residual principal - residual principal
//   coupon    = 0 when the end-of-day accrued interest rose since the previous row, else
//               previous eod accrued + (days since the previous row - 1) * (eod - intraday accrued)
//               - intraday accrued, 0 where that is missing
//   holding   = (dirty + principal + coupon - previous dirty) / previous dirty
//   clean     = (clean + principal - previous clean) / previous dirty
// Days are whole calendar days (1 on a bond's first row). Throws std::invalid_argument when the
// spans differ in length.
HoldingReturns holding_returns(const ValuationRows& rows);

}  // namespace kestrum::core
