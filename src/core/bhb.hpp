#pragma once

#include <cstdint>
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

// A whole period's effects per category, from the daily panels without building them: each side's
// weights carried forward down the dates (0 before a category's first value), the daily effects of
// bhb_allocation and bhb_selection summed down the dates as column_sums does, and each side's
// column_means of its carried weights. `by_record`: every view holds one column per date, the
// layout of a row-major frame's cells, instead of one column per category. `category_at`: where
// each category of the result lies among the views' categories (empty: in the views' order).
struct BhbPeriodEffects {
    std::vector<double> allocation, selection, p_weight_means, b_weight_means;
};
BhbPeriodEffects bhb_period_effects(PanelView p_weights, PanelView p_returns, PanelView b_weights,
                                    PanelView b_returns, std::span<const double> p_linking,
                                    std::span<const double> b_linking, bool by_record,
                                    std::span<const std::int64_t> category_at = {});

}  // namespace kestrum::core
