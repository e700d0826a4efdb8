#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Each side's daily return split into factor terms (exposure times factor return, one column per
// factor), then the specific return (stock return less the factor terms; a missing factor term
// counts 0) and the other return (total return less stock return). The active side takes the
// difference of exposures, of stock returns and of other returns.
struct DailyFactorTerms {
    Panel portfolio, benchmark, active;  // dates by (factors..., specific, other)
};

DailyFactorTerms daily_factor_terms(PanelView p_exposure, PanelView b_exposure, PanelView factor_returns,
                                    std::span<const double> p_stock, std::span<const double> b_stock,
                                    std::span<const double> p_total, std::span<const double> b_total);

// Each term's contribution to a side's risk: the sample covariance of the term with a return
// series over the standard deviation of the side's total return. The portfolio's terms go with
// its total return; the benchmark's and the active terms with their stock returns, and they are 0
// when their total return does not move at all.
struct FactorRisk {
    std::vector<double> portfolio, benchmark, active;
};

FactorRisk factor_risk(const DailyFactorTerms& terms, std::span<const double> p_stock,
                       std::span<const double> b_stock, std::span<const double> p_total,
                       std::span<const double> b_total);

// Period terms: per column, the sum over the dates of coefficient times daily term (a missing value
// makes it missing). Each side is linked with its own coefficients; the active period term is
// the portfolio's less the benchmark's, the daily active terms feeding only the risk.
struct LinkedTerms {
    std::vector<double> portfolio, benchmark, active;
};

LinkedTerms linked_terms(const DailyFactorTerms& terms, std::span<const double> p_coefficients,
                         std::span<const double> b_coefficients);

}  // namespace kestrum::core
