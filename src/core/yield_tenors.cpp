/*
 * Scans the ascending tenors, keeping the last one not longer than the period, with index 0 by
 * default.
 */
#include "core/yield_tenors.hpp"

namespace kestrum::core {

const Tenor& reached_tenor(std::int64_t days) {
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < kYieldCurveTenors.size() && kYieldCurveTenors[i].days <= days; ++i) chosen = i;
    return kYieldCurveTenors[chosen];
}

}  // namespace kestrum::core
