/*
 * Checks the tenor boundaries: one day short of a tenor stays on the previous one, negative
 * periods fall to 0S, and periods past 50Y stay at 50Y.
 */
#include "core/yield_tenors.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

TEST(YieldTenors, LongestTenorReached) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {-1, "0S"},  {0, "0S"},     {29, "0S"},     {30, "1M"},    {269, "6M"},   {270, "9M"},
        {364, "9M"}, {365, "1Y"},   {366, "1Y"},    {1094, "2Y"},  {1095, "3Y"},  {5474, "10Y"},
        {5475, "15Y"}, {18250, "50Y"}, {90000, "50Y"}};
    for (const auto& [days, label] : cases) EXPECT_EQ(reached_tenor(days).label, label) << days;
}

}  // namespace
}  // namespace kestrum::core
