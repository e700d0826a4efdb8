#pragma once

#include <span>
#include <vector>

#include "core/matrix.hpp"

namespace kestrum::core {

// An owning copy of a panel, for kernels that rewrite cells of a caller's table.
Panel copy_of(PanelView panel);

// Each row multiplied by its own factor.
Panel scaled_rows(PanelView panel, std::span<const double> factors);

}  // namespace kestrum::core
