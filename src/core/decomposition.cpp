/*
 * Computes the pieces of a portfolio return decomposition: leverage multipliers, category returns,
 * and period values formed by linking daily terms with coefficients. period_returns checks that
 * all seven series share p's length. It then links the portfolio's total, holding, trading and
 * leverage terms and the benchmark's total and holding returns.
 */
#include "core/decomposition.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace kestrum::core {

std::vector<double> leverage_multipliers(std::span<const double> ratios) {
    std::vector<double> m(ratios.size());
    for (std::size_t t = 0; t < m.size(); ++t) {
        // A ratio of 0 gives an infinite inverse and NaN gives NaN, and both fall back to 1. A
        // ratio of -inf gives -0.0, which is finite and kept.
        const double inverse = 1.0 / ratios[t];
        m[t] = std::isfinite(inverse) ? inverse : 1.0;
    }
    return m;
}

void category_returns(std::span<double> weighted_sums, double total_weight) {
    // The zero-weight test applies before any division, so with zero weight even NaN sums become
    // 0.
    for (double& value : weighted_sums) value = total_weight == 0.0 ? 0.0 : value / total_weight;
}

double linked_sum(std::span<const double> values, std::span<const double> coefficients) {
    require_length("coefficients", coefficients.size(), values.size());
    double sum = 0.0;
    for (std::size_t t = 0; t < values.size(); ++t) sum += values[t] * coefficients[t];
    return sum;
}

PeriodReturns period_returns(std::span<const double> p, std::span<const double> b,
                             std::span<const double> hp, std::span<const double> hb,
                             std::span<const double> m, std::span<const double> cp,
                             std::span<const double> cb) {
    const std::size_t n = p.size();
    require_length("b", b.size(), n);
    require_length("hp", hp.size(), n);
    require_length("hb", hb.size(), n);
    require_length("m", m.size(), n);
    require_length("cp", cp.size(), n);
    require_length("cb", cb.size(), n);
    // p = trading + leverage + holding on every date, so the three linked terms add up to the
    // linked total.
    double trading = 0.0, leverage = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        // Trading is the delevered return m·p less the holding return, and leverage is the part of
        // p that m removes. Example: m = 0.5, p = 0.02, hp = 0.008 gives trading 0.002 and
        // leverage 0.01, which with hp add to 0.02.
        trading += (m[t] * p[t] - hp[t]) * cp[t];
        leverage += p[t] * (1.0 - m[t]) * cp[t];
    }
    PeriodReturns out{};
    out.p_return = linked_sum(p, cp);
    out.b_return = linked_sum(b, cb);
    out.b_holding_return = linked_sum(hb, cb);
    // Defined as the difference, so b_holding_return equals b_return plus look-through by
    // construction.
    out.b_look_through_impact = out.b_holding_return - out.b_return;
    out.p_holding_return = linked_sum(hp, cp);
    out.trading_return = trading;
    out.p_leverage_return = leverage;
    return out;
}

}  // namespace kestrum::core
