/*
 * Prepares attribution inputs by giving each side the other side's return where it holds nothing,
 * and splits active risk into per-category contributions through covariance with the active
 * return.
 */
#include "core/brinson.hpp"

#include "core/checks.hpp"
#include "core/stats.hpp"

namespace kestrum::core {

void substitute_unheld_returns(PanelView p_weights, PanelView b_weights, Panel& p_returns,
                               Panel& b_returns) {
    const std::size_t rows = p_weights.rows, cols = p_weights.cols;
    require_shape("p_returns", p_returns.view(), rows, cols);
    require_shape("b_weights", b_weights, rows, cols);
    require_shape("b_returns", b_returns.view(), rows, cols);
    for (std::size_t j = 0; j < p_returns.cols; ++j) {
        for (std::size_t t = 0; t < p_returns.rows; ++t) {
            // Only an exact 0.0 counts as unheld; a negative or tiny weight keeps its own return.
            if (p_weights(t, j) == 0.0) p_returns(t, j) = b_returns(t, j);
            // This reads p_returns after the line above may have replaced it, so a cell that
            // neither side holds ends with the benchmark's original return on both sides.
            if (b_weights(t, j) == 0.0) b_returns(t, j) = p_returns(t, j);
        }
    }
}

std::vector<double> risk_contributions(PanelView daily_effects, std::span<const double> active_return,
                                       double risk) {
    require_length("active_return", active_return.size(), daily_effects.rows);
    std::vector<double> out(daily_effects.cols);
    for (std::size_t j = 0; j < daily_effects.cols; ++j) {
        // risk is not guarded: with zero risk and zero covariance the result is 0/0, which is NaN.
        out[j] = sample_cov(daily_effects.column(j), active_return) / risk;
    }
    return out;
}

}  // namespace kestrum::core
