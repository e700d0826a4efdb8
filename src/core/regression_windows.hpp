#pragma once

#include <array>
#include <cstdint>

namespace kestrum::core {

// Up to three expanding regression windows over a history of `days` whole days, all starting on
// its first date. Window ends lie k steps of `months` before the last date (k = 2, 1, 0) or after
// the first date (k = 1, 2, 3): a long history is stepped by years, a short one by quarters, and
// the ends are counted back from the last date once a history is long enough for three steps
// to fit well.
struct RegressionWindows {
    int months;              // 12, 6 or 3
    bool from_end;           // ends counted back from the last date
    std::array<int, 3> steps;  // k of each window end, in order of the ends
};

RegressionWindows regression_windows(std::int64_t days);

}  // namespace kestrum::core
