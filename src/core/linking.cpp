/*
 * Computes the Carino coefficients that turn a sum of daily excess returns into the compounded
 * excess over the period. growth_factor compounds one series, and checked_growth_factor adds the
 * rejection of sides that cannot be linked. linking_coefficients multiplies a period scaling
 * factor by a per-day logarithmic factor.
 */
#include "core/linking.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace kestrum::core {

double growth_factor(std::span<const double> returns) {
    double nv = 1.0;
    for (double r : returns) {
        if (!std::isnan(r)) nv *= r + 1.0;
    }
    return nv;
}

namespace {

double checked_growth_factor(std::span<const double> returns, const char* side) {
    const double nv = growth_factor(returns);
    // A NaN return fails r < -1.0, so a missing day never triggers the rejection. Two days of -1.5
    // compound to a positive 0.25 but are still rejected here.
    bool below_total_loss = nv < 0.0;
    for (double r : returns) below_total_loss = below_total_loss || r < -1.0;
    if (below_total_loss) throw NegativeGrowth(side);
    return nv;
}

}  // namespace

std::vector<double> linking_coefficients(std::span<const double> p_returns,
                                         std::span<const double> b_returns) {
    require_length("b_returns", b_returns.size(), p_returns.size());
    const double p_nv = checked_growth_factor(p_returns, "portfolio");
    const double b_nv = checked_growth_factor(b_returns, "benchmark");

    // (x - y) / (ln x - ln y) tends to y as x approaches y, so equal growth factors take b_nv
    // instead of 0/0. A total loss (p_nv = 0) gives (0 - 1) / (-inf - 0) = 0.
    const double a = p_nv != b_nv ? (p_nv - b_nv) / (std::log(p_nv) - std::log(b_nv)) : b_nv;

    std::vector<double> coef(p_returns.size());
    for (std::size_t t = 0; t < coef.size(); ++t) {
        const double p = p_returns[t];
        const double b = b_returns[t];
        double alpha = (std::log1p(p) - std::log1p(b)) / (p - b);
        // 0/0 on days where both sides agree, an infinite log on a day of total loss.
        if (!std::isfinite(alpha)) alpha = 1.0 / (1.0 + b);
        // On days without missing returns, a * alpha * (p - b) equals a * (log1p(p) - log1p(b)).
        // Summed over the days this is a * (ln p_nv - ln b_nv) = p_nv - b_nv.
        coef[t] = a * alpha;
    }
    return coef;
}

}  // namespace kestrum::core
