#include "core/convertible.hpp"

#include <cmath>
#include <initializer_list>
#include <stdexcept>

namespace kestrum::core {

namespace {

void require_length(std::size_t n, std::initializer_list<std::size_t> sizes) {
    for (const std::size_t size : sizes)
        if (size != n) throw std::invalid_argument("convertible bond values differ in length");
}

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
    require_length(n_seasoned, {s.par.size(), s.close_before.size(), s.stock_before.size(), s.stock.size(),
                                s.conversion_price_before.size(), s.conversion_price.size()});
    require_length(n_listing, {l.par.size(), l.stock.size(), l.conversion_price.size()});
    Panel out(n_seasoned + n_listing, kTermColumns);
    for (std::size_t i = 0; i < n_seasoned; ++i) {
        const double base = s.close_before[i];
        const double value = s.par[i] / s.conversion_price[i] * s.stock[i];
        const double value_before = s.par[i] / s.conversion_price_before[i] * s.stock_before[i];
        write_terms(out, i, s.close[i], s.close[i] / base - 1.0,
                    ((s.close[i] - value) - (base - value_before)) / base, (value - value_before) / base);
    }
    for (std::size_t i = 0; i < n_listing; ++i) {
        const double par = l.par[i];
        const double value = par / l.conversion_price[i] * l.stock[i];
        write_terms(out, n_seasoned + i, l.close[i], (l.close[i] - par) / par, (l.close[i] - value) / par,
                    (value - par) / par);
    }
    return out;
}

std::vector<std::size_t> zero_bases(std::span<const double> bases) {
    std::vector<std::size_t> zeros;
    for (std::size_t i = 0; i < bases.size(); ++i)
        if (bases[i] == 0.0) zeros.push_back(i);
    return zeros;
}

}  // namespace kestrum::core
