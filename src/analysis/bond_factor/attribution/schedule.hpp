#pragma once

// The local schedule of one bond on one date, read from its row of the date's bond table.

#include <optional>

#include <pybind11/pybind11.h>

#include "core/cash_flows.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// A bond's resets or instalments as the schedule reads them: dates and values in row order.
struct DatedColumn {
    std::vector<core::Days> dates;
    std::vector<double> values;
    core::DatedValues view() const { return {dates, values}; }
};

// The `column` of a table indexed by date (a bond's rows of the provider's resets or
// repayments): KeyError when the table lacks it.
DatedColumn dated_column(py::handle table, const char* column);

// What the schedule reads of a row of the bond table (a Series or any mapping by label): only the
// labels its branch needs, KeyError for a missing one.
core::ScheduleTerms schedule_terms(py::handle bond_info);

// (cash flow Series by payment date, True) or (None, False).
py::tuple schedule_pair(const std::optional<core::DatedCashFlow>& flow);

py::tuple calc_cash_flow(py::handle bond_info, py::handle bond_prepayment, py::handle coupon_rate_adjustment);
py::object get_coupon_rates(py::handle bond_info, py::handle coupon_dates, py::handle coupon_rate_adjustment);

}  // namespace kestrum::attribution
