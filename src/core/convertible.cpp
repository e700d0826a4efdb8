/*
 * Splits each convertible bond's return on the day into a premium term and an underlying term that
 * add up to its holding return, with one Panel row per bond. convertible_terms first checks each
 * group's input lengths against that group's close. It then fills the seasoned rows first and the
 * listing rows after them, both through write_terms, which blanks a row whose close is missing.
 * zero_bases lists the positions whose base equals zero.
 */
#include "core/convertible.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace kestrum::core {

namespace {

// A bond without a close on the day has no return to split: no carried-forward price stands in.
void write_terms(Panel& out, std::size_t i, double close, double holding, double premium,
                 double underlying) {
    const bool priced = !std::isnan(close);
    out(i, kHoldingReturn) = priced ? holding : kMissing;
    out(i, kPremiumReturn) = priced ? premium : kMissing;
    out(i, kUnderlyingReturn) = priced ? underlying : kMissing;
}

}  // namespace

Panel convertible_terms(const SeasonedBonds& s, const ListingBonds& l) {
    const std::size_t n_seasoned = s.close.size(), n_listing = l.close.size();
    require_length("seasoned par", s.par.size(), n_seasoned);
    require_length("seasoned close_before", s.close_before.size(), n_seasoned);
    require_length("seasoned stock_before", s.stock_before.size(), n_seasoned);
    require_length("seasoned stock", s.stock.size(), n_seasoned);
    require_length("seasoned conversion_price_before", s.conversion_price_before.size(), n_seasoned);
    require_length("seasoned conversion_price", s.conversion_price.size(), n_seasoned);
    require_length("listing par", l.par.size(), n_listing);
    require_length("listing stock", l.stock.size(), n_listing);
    require_length("listing conversion_price", l.conversion_price.size(), n_listing);
    Panel out(n_seasoned + n_listing, kTermColumns);
    for (std::size_t i = 0; i < n_seasoned; ++i) {
        const double base = s.close_before[i];
        const double value = s.par[i] / s.conversion_price[i] * s.stock[i];
        const double value_before = s.par[i] / s.conversion_price_before[i] * s.stock_before[i];
        // Worked example: par 100, conversion price 10, stock 9 -> 9.9 gives value_before 90 and
        // value 99. With base 110 and close 115, the holding return is 5/110, the underlying term
        // 9/110, and the premium term (16 - 20)/110 = -4/110.
        write_terms(out, i, s.close[i], s.close[i] / base - 1.0,
                    ((s.close[i] - value) - (base - value_before)) / base, (value - value_before) / base);
    }
    for (std::size_t i = 0; i < n_listing; ++i) {
        const double par = l.par[i];
        const double value = par / l.conversion_price[i] * l.stock[i];
        // A listing bond's base is par, and par also stands in for the previous value. So the
        // premium is close less conversion value, and the underlying term is value less par.
        write_terms(out, n_seasoned + i, l.close[i], (l.close[i] - par) / par, (l.close[i] - value) / par,
                    (value - par) / par);
    }
    return out;
}

std::vector<std::size_t> zero_bases(std::span<const double> bases) {
    std::vector<std::size_t> zeros;
    // -0.0 compares equal to 0.0 and is listed; NaN compares unequal to everything and is not.
    for (std::size_t i = 0; i < bases.size(); ++i)
        if (bases[i] == 0.0) zeros.push_back(i);
    return zeros;
}

}  // namespace kestrum::core
