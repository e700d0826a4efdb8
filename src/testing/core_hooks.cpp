// kestrum._core_hooks: core kernels that no shipped module exposes as such, built with the tests
// so that Python can compare them with the libraries they reproduce and the benchmarks can time
// them.
#include <cmath>
#include <optional>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/interpolation.hpp"
#include "core/pricing.hpp"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Offsets = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

std::span<const double> span_of(const Array& a) { return {a.data(), static_cast<std::size_t>(a.size())}; }

py::array_t<double> linear_curve(const Array& x, const Array& y, const Array& points) {
    const kestrum::core::LinearCurve curve(span_of(x), span_of(y));
    py::array_t<double> out(points.size());
    curve.evaluate(span_of(points), {out.mutable_data(), static_cast<std::size_t>(out.size())});
    return out;
}

// Checks the flat layout of many bonds' flows: bond k's payments are [offsets[k], offsets[k + 1]).
std::size_t bond_count(const Array& times, const Array& amounts, const Offsets& offsets, const Array& ytms,
                       const Array& frequencies) {
    if (times.size() != amounts.size()) throw py::value_error("times and amounts differ in length");
    const auto n = static_cast<std::size_t>(ytms.size());
    if (frequencies.size() != ytms.size() || static_cast<std::size_t>(offsets.size()) != n + 1) {
        throw py::value_error("one yield, one frequency and one offset per bond, plus the end offset");
    }
    const std::int64_t* o = offsets.data();
    for (std::size_t k = 0; k < n; ++k) {
        if (o[k] < 0 || o[k] > o[k + 1] || o[k + 1] > times.size()) throw py::value_error("offsets out of order");
    }
    return n;
}

// The prices of many bonds as the bond factor engine computes them: core::ytm_price per bond, a
// NaN frequency standing for none.
py::array_t<double> price_flows(const Array& times, const Array& amounts, const Offsets& offsets, const Array& ytms,
                                const Array& frequencies) {
    const std::size_t n = bond_count(times, amounts, offsets, ytms, frequencies);
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    double* prices = out.mutable_data();
    const std::int64_t* o = offsets.data();
    for (std::size_t k = 0; k < n; ++k) {
        const auto first = static_cast<std::size_t>(o[k]), count = static_cast<std::size_t>(o[k + 1] - o[k]);
        const double f = frequencies.data()[k];
        prices[k] = kestrum::core::ytm_price(span_of(times).subspan(first, count), span_of(amounts).subspan(first, count),
                                             ytms.data()[k], std::isnan(f) ? std::nullopt : std::optional(f));
    }
    return out;
}

// The same sums written out in one loop, with nothing around them: the arithmetic limit.
py::array_t<double> bare_price_flows(const Array& times, const Array& amounts, const Offsets& offsets,
                                     const Array& ytms, const Array& frequencies) {
    const std::size_t n = bond_count(times, amounts, offsets, ytms, frequencies);
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    double* prices = out.mutable_data();
    const double *t = times.data(), *c = amounts.data(), *y = ytms.data(), *f = frequencies.data();
    const std::int64_t* o = offsets.data();
    for (std::size_t k = 0; k < n; ++k) {
        double price = 0.0;
        if (o[k + 1] - o[k] == 1) {
            price = c[o[k]] / (1.0 + y[k] * t[o[k]]);
        } else if (std::isnan(f[k])) {
            for (std::int64_t j = o[k]; j < o[k + 1]; ++j) price += c[j] / std::pow(1.0 + y[k], t[j]);
        } else {
            const double base = y[k] / f[k] + 1.0;
            for (std::int64_t j = o[k]; j < o[k + 1]; ++j) price += c[j] / std::pow(base, t[j] * f[k]);
        }
        prices[k] = price;
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(_core_hooks, m) {
    m.def("linear_curve", &linear_curve, py::arg("x"), py::arg("y"), py::arg("points"),
          "The core's linear curve through (x, y), evaluated at the points.");
    m.def("price_flows", &price_flows, py::arg("times"), py::arg("amounts"), py::arg("offsets"), py::arg("ytms"),
          py::arg("frequencies"), "Dirty prices of many bonds' flows by the core's yield pricing.");
    m.def("bare_price_flows", &bare_price_flows, py::arg("times"), py::arg("amounts"), py::arg("offsets"),
          py::arg("ytms"), py::arg("frequencies"), "The same prices from a bare loop, the arithmetic limit.");
}
