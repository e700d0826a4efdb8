#include "core/regression_windows.hpp"

namespace kestrum::core {

RegressionWindows regression_windows(std::int64_t days) {
    int months = 3;
    bool from_end = days > 270;
    if (days > 1095) {
        months = 12;
        from_end = true;
    } else if (days > 365) {
        months = 6;
        // Half of three years: 547 days stay anchored at the start, 548 count from the end.
        from_end = days > 547;
    }
    return {months, from_end, from_end ? std::array<int, 3>{2, 1, 0} : std::array<int, 3>{1, 2, 3}};
}

}  // namespace kestrum::core
