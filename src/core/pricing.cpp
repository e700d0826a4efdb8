/*
 * Discounts each remaining payment at the yield to maturity and sums the results. The
 * single-payment case returns before the frequency is read, so it never throws for a frequency of
 * 0.
 */
#include "core/pricing.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace kestrum::core {

double ytm_price(std::span<const double> times, std::span<const double> amounts, double ytm,
                 std::optional<double> frequency) {
    require_length("amounts", amounts.size(), times.size());
    const std::size_t n = times.size();
    double price = 0.0;
    if (n == 1) return price + amounts[0] / (1.0 + ytm * times[0]);
    if (!frequency) {
        const double base = 1.0 + ytm;
        for (std::size_t j = 0; j < n; ++j) price += amounts[j] / std::pow(base, times[j]);
        return price;
    }
    const double f = *frequency;
    // This check runs before the loop, so an empty schedule with frequency 0 still throws.
    if (f == 0.0) throw ZeroFrequency();
    const double base = ytm / f + 1.0;
    for (std::size_t j = 0; j < n; ++j) price += amounts[j] / std::pow(base, times[j] * f);
    return price;
}

}  // namespace kestrum::core
