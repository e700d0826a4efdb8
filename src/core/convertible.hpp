#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// Columns of the terms panel, in this order.
enum TermColumn : std::size_t { kHoldingReturn = 0, kPremiumReturn = 1, kUnderlyingReturn = 2, kTermColumns = 3 };

// Bonds listed before the day, measured from the previous close (`_before`: the previous trading
// day's values; conversion prices are those in force on each day).
struct SeasonedBonds {
    std::span<const double> par;
    std::span<const double> close_before, close;
    std::span<const double> stock_before, stock;
    std::span<const double> conversion_price_before, conversion_price;
};

// Bonds listing on the day, measured from their par value, as if bought at par with no premium.
struct ListingBonds {
    std::span<const double> par, close, stock, conversion_price;
};

// The day's terms of each bond, one row per bond (the seasoned bonds, then the listing ones) and
// the columns of TermColumn. The conversion value is par / conversion price shares at the stock's
// close; the underlying term is its change and the premium term the change of close less
// conversion value, both over the bond's base, so that they add up to the holding return. A bond
// without a close on the day has no terms at all; a missing conversion price or stock close
// leaves only its holding return.
Panel convertible_terms(const SeasonedBonds& seasoned, const ListingBonds& listing);

// Positions of the bases that are 0: no return can be measured from them.
std::vector<std::size_t> zero_bases(std::span<const double> bases);

}  // namespace kestrum::core
