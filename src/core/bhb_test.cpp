#include "core/bhb.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(Bhb, OneDayTwoCategories) {
    const Panel wp = Panel::from_columns(1, 2, {0.6, 0.4}), wb = Panel::from_columns(1, 2, {0.5, 0.5});
    const Panel rp = Panel::from_columns(1, 2, {0.02, 0.01}), rb = Panel::from_columns(1, 2, {0.01, 0.02});
    const std::vector<double> k{1.0};
    const Panel allocation = bhb_allocation(wp.view(), wb.view(), rb.view(), k);
    const Panel selection = bhb_selection(wp.view(), rp.view(), rb.view(), k, k);
    EXPECT_NEAR(allocation(0, 0), 0.001, 1e-15);
    EXPECT_NEAR(allocation(0, 1), -0.002, 1e-15);
    EXPECT_NEAR(selection(0, 0), 0.006, 1e-15);
    EXPECT_NEAR(selection(0, 1), -0.004, 1e-15);
}

TEST(Bhb, EffectsAddUpToLinkedExcessOfEachDay) {
    const Panel wp = Panel::from_columns(2, 3, {0.2, 0.3, 0.5, 0.1, 0.3, 0.6});
    const Panel wb = Panel::from_columns(2, 3, {0.3, 0.3, 0.3, 0.3, 0.4, 0.4});
    const Panel rp = Panel::from_columns(2, 3, {0.01, -0.02, 0.03, 0.0, 0.015, -0.01});
    const Panel rb = Panel::from_columns(2, 3, {0.02, -0.01, 0.01, 0.005, 0.0, -0.02});
    const std::vector<double> kp{1.1, 0.9}, kb{0.95, 1.05};
    const Panel allocation = bhb_allocation(wp.view(), wb.view(), rb.view(), kb);
    const Panel selection = bhb_selection(wp.view(), rp.view(), rb.view(), kp, kb);
    for (std::size_t t = 0; t < 2; ++t) {
        double effects = 0.0, p = 0.0, b = 0.0;
        for (std::size_t j = 0; j < 3; ++j) {
            effects += allocation(t, j) + selection(t, j);
            p += wp(t, j) * rp(t, j);
            b += wb(t, j) * rb(t, j);
        }
        EXPECT_NEAR(effects, kp[t] * p - kb[t] * b, 1e-15);
    }
}

}  // namespace
}  // namespace kestrum::core
