#include "core/bhb.hpp"

#include "core/checks.hpp"

namespace kestrum::core {

Panel bhb_allocation(PanelView p_weights, PanelView b_weights, PanelView b_returns,
                     std::span<const double> b_linking) {
    const std::size_t rows = p_weights.rows, cols = p_weights.cols;
    require_shape("b_weights", b_weights, rows, cols);
    require_shape("b_returns", b_returns, rows, cols);
    require_length("b_linking", b_linking.size(), rows);
    Panel out(rows, cols);
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t t = 0; t < rows; ++t) {
            out(t, j) = (p_weights(t, j) - b_weights(t, j)) * (b_returns(t, j) * b_linking[t]);
        }
    }
    return out;
}

Panel bhb_selection(PanelView p_weights, PanelView p_returns, PanelView b_returns,
                    std::span<const double> p_linking, std::span<const double> b_linking) {
    const std::size_t rows = p_weights.rows, cols = p_weights.cols;
    require_shape("p_returns", p_returns, rows, cols);
    require_shape("b_returns", b_returns, rows, cols);
    require_length("p_linking", p_linking.size(), rows);
    require_length("b_linking", b_linking.size(), rows);
    Panel out(rows, cols);
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t t = 0; t < rows; ++t) {
            out(t, j) = p_weights(t, j) *
                        (p_returns(t, j) * p_linking[t] - b_returns(t, j) * b_linking[t]);
        }
    }
    return out;
}

}  // namespace kestrum::core
