#pragma once

#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// (wp - wb) * rb * kb per cell, every panel on the same dates and categories.
Panel bhb_allocation(PanelView p_weights, PanelView b_weights, PanelView b_returns,
                     std::span<const double> b_linking);

// wp * (rp * kp - rb * kb) per cell, every panel on the same dates and categories.
Panel bhb_selection(PanelView p_weights, PanelView p_returns, PanelView b_returns,
                    std::span<const double> p_linking, std::span<const double> b_linking);

// Carries each column's last value down over missing cells; cells before a column's first value
// become `lead`.
void forward_fill(Panel& panel, double lead);

// Per-column mean over the rows (NaN for a panel without rows).
std::vector<double> column_means(PanelView panel);

// Per-column sum that skips missing cells (0 for a column without values).
std::vector<double> column_sums(PanelView panel);

}  // namespace kestrum::core
