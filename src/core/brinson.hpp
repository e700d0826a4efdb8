#pragma once

#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// A side that holds nothing of a category on a date takes the other side's return there, so the
// category adds no spurious allocation or selection: first the portfolio's returns where its weight
// is exactly 0, then the benchmark's where its weight is exactly 0 (from the updated portfolio).
void substitute_unheld_returns(PanelView p_weights, PanelView b_weights, Panel& p_returns,
                               Panel& b_returns);

// Per category, cov(daily effect, active return) / risk: its share of the active risk.
std::vector<double> risk_contributions(PanelView daily_effects, std::span<const double> active_return,
                                       double risk);

}  // namespace kestrum::core
