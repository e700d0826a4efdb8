#include "core/panel_ops.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kestrum::core {

Panel copy_of(PanelView panel) {
    Panel out(panel.rows, panel.cols);
    std::copy_n(panel.data, out.values.size(), out.values.begin());
    return out;
}

Panel scaled_rows(PanelView panel, std::span<const double> factors) {
    assert(factors.size() == panel.rows);
    Panel out(panel.rows, panel.cols);
    for (std::size_t j = 0; j < panel.cols; ++j) {
        for (std::size_t t = 0; t < panel.rows; ++t) out(t, j) = panel(t, j) * factors[t];
    }
    return out;
}

std::vector<double> weighted_row_sums(PanelView weights, PanelView returns) {
    assert(weights.rows == returns.rows && weights.cols == returns.cols);
    std::vector<double> sums(weights.rows, 0.0);
    for (std::size_t j = 0; j < weights.cols; ++j) {
        for (std::size_t t = 0; t < weights.rows; ++t) {
            const double product = weights(t, j) * returns(t, j);
            if (!std::isnan(product)) sums[t] += product;
        }
    }
    return sums;
}

}  // namespace kestrum::core
