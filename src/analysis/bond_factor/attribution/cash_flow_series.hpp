#pragma once

// Cash flows between pandas and core: a Series of payments by payment date or by time to payment,
// and the two public functions that work on one: the time-to-payment step and yield pricing.

#include <span>

#include <pybind11/pybind11.h>

#include "core/cash_flows.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// The payments of a Series indexed by payment date. TypeError for anything but a Series whose
// index holds dates.
core::DatedCashFlow dated_cash_flow(py::handle cash_flow, const char* parameter = "cash_flow");

// New Series owned by the caller: payments by payment date (a DatetimeIndex), or by time to
// payment in years (a float index); neither has a name.
py::object dated_series(const core::DatedCashFlow& flow);
py::object timed_series(std::span<const double> times, std::span<const double> amounts);

py::object cash_flow_tenor_adjustment(py::handle cash_flow, py::handle date);
double ytm_price(py::handle cash_flow, py::handle ytm, py::handle coupon_frequency);

}  // namespace kestrum::attribution
