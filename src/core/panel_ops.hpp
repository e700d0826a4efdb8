#pragma once

#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Each row multiplied by its own factor.
Panel scaled_rows(PanelView panel, std::span<const double> factors);

}  // namespace kestrum::core
