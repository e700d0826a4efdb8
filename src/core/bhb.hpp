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

}  // namespace kestrum::core
