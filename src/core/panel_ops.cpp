#include "core/panel_ops.hpp"

#include "core/checks.hpp"

namespace kestrum::core {

Panel scaled_rows(PanelView panel, std::span<const double> factors) {
    require_length("factors", factors.size(), panel.rows);
    Panel out(panel.rows, panel.cols);
    for (std::size_t j = 0; j < panel.cols; ++j) {
        for (std::size_t t = 0; t < panel.rows; ++t) out(t, j) = panel(t, j) * factors[t];
    }
    return out;
}

}  // namespace kestrum::core
