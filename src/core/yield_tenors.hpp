#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrum::core {

// A tenor of the treasury yield curve: its length in calendar days (a year counts 365, a month
// 30) and its label among the curve's columns.
struct Tenor {
    std::int64_t days;
    std::string_view label;
};

inline constexpr std::array<Tenor, 21> kYieldCurveTenors{{
    {0, "0S"},     {30, "1M"},    {60, "2M"},    {90, "3M"},    {180, "6M"},   {270, "9M"},    {365, "1Y"},
    {730, "2Y"},   {1095, "3Y"},  {1460, "4Y"},  {1825, "5Y"},  {2190, "6Y"},  {2555, "7Y"},   {2920, "8Y"},
    {3285, "9Y"},  {3650, "10Y"}, {5475, "15Y"}, {7300, "20Y"}, {10950, "30Y"}, {14600, "40Y"}, {18250, "50Y"},
}};

// The longest tenor a period of `days` reaches (never a longer one, however near); the first
// tenor for a period shorter than every tenor.
const Tenor& reached_tenor(std::int64_t days);

}  // namespace kestrum::core
