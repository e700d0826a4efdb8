#pragma once

// The dirty price of a bond's remaining payments from a yield to maturity.

#include <optional>
#include <span>
#include <stdexcept>

namespace kestrum::core {

// Compounding at a frequency of 0 divides by zero.
class ZeroFrequency : public std::domain_error {
public:
    ZeroFrequency() : std::domain_error("float division by zero") {}
};

// Sum over the payments, in their order and starting from 0, of amount / discount, with t the time
// to payment in years and y the annual yield (a decimal fraction):
//   exactly one payment:  1 + y * t   (simple interest, whatever the frequency);
//   no frequency:         (1 + y) ^ t;
//   frequency f:          (y / f + 1) ^ (t * f).
// Throws ZeroFrequency for f == 0 unless exactly one payment is left; a NaN frequency or yield
// gives NaN. `times` and `amounts` have one entry per payment.
double ytm_price(std::span<const double> times, std::span<const double> amounts, double ytm,
                 std::optional<double> frequency);

}  // namespace kestrum::core
