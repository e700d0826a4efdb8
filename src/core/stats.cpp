#include "core/stats.hpp"

#include <cmath>

#include "core/checks.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

namespace {
}

double sample_std(std::span<const double> values) {
    double n = 0.0, mean = 0.0, m2 = 0.0;
    for (double v : values) {
        if (std::isnan(v)) continue;
        n += 1.0;
        const double delta = v - mean;
        mean += delta / n;
        m2 += delta * (v - mean);
    }
    return n < 2.0 ? kMissing : std::sqrt(m2 / (n - 1.0));
}

double sample_cov(std::span<const double> x, std::span<const double> y) {
    require_length("y", y.size(), x.size());
    // Two passes over the complete pairs: the means first, then the centred products, which keeps
    // the small covariances of daily effects accurate.
    double n = 0.0, sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        n += 1.0;
        sx += x[i];
        sy += y[i];
    }
    if (n < 2.0) return kMissing;
    const double mx = sx / n, my = sy / n;
    double sxy = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        sxy += (x[i] - mx) * (y[i] - my);
    }
    return sxy / (n - 1.0);
}

}  // namespace kestrum::core
