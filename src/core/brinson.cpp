#include "core/brinson.hpp"

#include <cassert>

#include "core/stats.hpp"

namespace kestrum::core {

void substitute_unheld_returns(PanelView p_weights, PanelView b_weights, Panel& p_returns,
                               Panel& b_returns) {
    assert(p_weights.rows == p_returns.rows && p_weights.cols == p_returns.cols);
    assert(b_weights.rows == b_returns.rows && b_weights.cols == b_returns.cols);
    for (std::size_t j = 0; j < p_returns.cols; ++j) {
        for (std::size_t t = 0; t < p_returns.rows; ++t) {
            if (p_weights(t, j) == 0.0) p_returns(t, j) = b_returns(t, j);
            if (b_weights(t, j) == 0.0) b_returns(t, j) = p_returns(t, j);
        }
    }
}

std::vector<double> risk_contributions(PanelView daily_effects, std::span<const double> active_return,
                                       double risk) {
    assert(daily_effects.rows == active_return.size());
    std::vector<double> out(daily_effects.cols);
    for (std::size_t j = 0; j < daily_effects.cols; ++j) {
        out[j] = sample_cov(daily_effects.column(j), active_return) / risk;
    }
    return out;
}

}  // namespace kestrum::core
