#include "core/bhb.hpp"

#include <cmath>

#include "core/checks.hpp"
#include "core/panel.hpp"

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

void forward_fill(Panel& panel, double lead) {
    for (std::size_t j = 0; j < panel.cols; ++j) {
        double last = lead;
        for (double& cell : panel.column(j)) {
            if (std::isnan(cell)) {
                cell = last;
            } else {
                last = cell;
            }
        }
    }
}

std::vector<double> column_means(PanelView panel) {
    std::vector<double> means(panel.cols, kMissing);
    if (panel.rows == 0) return means;
    for (std::size_t j = 0; j < panel.cols; ++j) {
        double sum = 0.0;
        for (double v : panel.column(j)) sum += v;
        means[j] = sum / static_cast<double>(panel.rows);
    }
    return means;
}

std::vector<double> column_sums(PanelView panel) {
    std::vector<double> sums(panel.cols, 0.0);
    for (std::size_t j = 0; j < panel.cols; ++j) {
        for (double v : panel.column(j)) {
            if (!std::isnan(v)) sums[j] += v;
        }
    }
    return sums;
}

}  // namespace kestrum::core
