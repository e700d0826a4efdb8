/*
 * Checks regression_windows on each side of its boundaries (270/271, 365/366, 547/548, 1095/1096)
 * and below zero, and that steps follow from from_end.
 */
#include "core/regression_windows.hpp"

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

// The expected step length and anchor for one history length.
struct Band {
    std::int64_t days;
    int months;
    bool from_end;
};

class RegressionWindowBands : public testing::TestWithParam<Band> {};

TEST_P(RegressionWindowBands, StepAndAnchor) {
    const Band band = GetParam();
    const RegressionWindows windows = regression_windows(band.days);
    EXPECT_EQ(windows.months, band.months);
    EXPECT_EQ(windows.from_end, band.from_end);
    EXPECT_EQ(windows.steps, band.from_end ? (std::array<int, 3>{2, 1, 0}) : (std::array<int, 3>{1, 2, 3}));
}

// At 365 the steps are quarterly from the end, while 366 moves to half-years anchored at the start
// again.
INSTANTIATE_TEST_SUITE_P(Edges, RegressionWindowBands,
                         testing::Values(Band{1096, 12, true}, Band{1095, 6, true}, Band{548, 6, true},
                                         Band{547, 6, false}, Band{366, 6, false}, Band{365, 3, true},
                                         Band{271, 3, true}, Band{270, 3, false}, Band{0, 3, false},
                                         Band{-5, 3, false}));

}  // namespace
}  // namespace kestrum::core
