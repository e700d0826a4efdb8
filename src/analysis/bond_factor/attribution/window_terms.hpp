#pragma once

// The daily loop's window in one pass: each table indexed once by universe bond and trading day,
// the dates read once, each day's flows taken from the builder as flat arrays, and every day's
// terms computed by the shared day step. The only Python a day reaches is what callers observe:
// the timing lines of the cash-flow request and of the day's terms, the warning of a day without
// exposures, and the errors.

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/bond_factor/attribution/builder.hpp"
#include "analysis/bond_factor/attribution/day_terms.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// The daily loop's tables, checked for their kinds and index levels by the caller.
struct WindowTables {
    py::object basic_infos, valuations, gov_curves, gov_spot_curves, exposures, principal_payments, curve_data;
};

struct WindowTerms {
    py::object bonds;                  // the universe: every bond of the tables
    py::list date_labels;              // the trading dates as given
    std::vector<std::int64_t> dates;   // ... in nanoseconds
    DayTerms stacked;                  // every day's terms, one day after another
    std::vector<std::int32_t> date_codes;  // per stacked row: its (current) trading date
};

WindowTerms window_terms(const WindowTables& tables, CashFlowBuilder& builder, py::handle trading_dates);

}  // namespace kestrum::attribution
