#pragma once

// One day's terms of every bond, shared by the public one-day function (one date's tables) and the
// daily loop (the window's tables, one day after another). Bonds are numbered on one axis (the
// universe); each table is reached through the row it holds for a bond, -1 for none.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/pandas.hpp"
#include "core/bond_terms.hpp"
#include "core/interpolation.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// The columns the terms read, by row of their tables.
struct TermColumns {
    std::span<const double> frequency;  // bond information: coupon payments a year
    std::span<const double> clean, dirty, accrued, ytm, ttm;  // valuations
    std::array<std::span<const double>, core::kKeyRates> key_rates;  // exposures
    std::span<const double> convexity;
    std::span<const double> principal;  // principal repaid
};

// The rows of one day: per universe bond, its row in each table.
struct DayRows {
    std::vector<std::int64_t> previous, current, exposure, principal;
    explicit DayRows(std::size_t n_bonds)
        : previous(n_bonds, -1), current(n_bonds, -1), exposure(n_bonds, -1), principal(n_bonds, -1) {}
};

// A bond's cash flow as of the previous date.
struct BondFlow {
    bool listed = false;  // the bond has an entry
    bool known = false;   // ... holding a cash flow
    bool regular = false;
    std::span<const double> times, amounts;
};

struct DaySources {
    const TermColumns& columns;
    const DayRows& rows;
    // Universe bonds in the order of the bond information's rows, and each one's information row.
    std::span<const std::int32_t> information_bonds;
    std::span<const std::int64_t> information_row;  // per universe bond
    std::function<BondFlow(std::int32_t bond)> flow;
    // The bond's valuation curve of the previous date, by its previous valuation row; raises
    // KeyError when there is none.
    std::function<const core::LinearCurve&(std::int64_t previous_row)> own_curve;
    const core::LinearCurve& previous_treasury;
    const core::LinearCurve& current_treasury;
    // The spot curve's move; raises KeyError when a key tenor is missing.
    std::function<core::SpotMove()> spot_move;
};

struct DayTerms {
    std::vector<std::int32_t> bonds;  // ascending universe positions
    std::vector<core::OneDayTerms> terms;
};

// Appends to `out` the terms of every bond that has a previous or current valuation, an exposure or
// a principal row, in universe order.
void day_terms(const DaySources& day, DayTerms& out);

// The columns of a spot curve's tenors (an Index) at the key tenors, found once for every day
// that reads the curve.
class KeyTenors {
public:
    explicit KeyTenors(py::handle tenors);
    // The move at the key tenors and its mean over all tenors, from the change of every tenor;
    // KeyError naming the key tenors the curve lacks.
    core::SpotMove move(std::span<const double> change) const;

private:
    std::array<std::int64_t, core::kKeyRates> column_{};
    py::list missing_;
};

// The column labels of the one-day terms, in order.
py::list one_day_columns();

// The stacked terms as a column-major panel.
core::Panel term_panel(const std::vector<core::OneDayTerms>& terms);

// The key-rate columns of an exposure table and its convexity.
struct ExposureColumns {
    std::vector<bridge::SeriesValues> key_rates;
    bridge::SeriesValues convexity;
    explicit ExposureColumns(py::handle exposures);
};

struct ValuationSpans {
    std::span<const double> clean, dirty, accrued, ytm, ttm;
};

// A valuation table's columns read by the terms.
struct ValuationColumns {
    bridge::SeriesValues clean, dirty, accrued, ytm, ttm;
    py::object curve_names;  // the "curve_name" column
    explicit ValuationColumns(py::handle valuations);
    ValuationSpans spans() const { return {clean.span(), dirty.span(), accrued.span(), ytm.span(), ttm.span()}; }
};

TermColumns term_columns(std::span<const double> frequency, const ValuationSpans& valuations,
                         const ExposureColumns& exposures, std::span<const double> principal);

// Points of valuation curves by curve and date: rows of a table with "tenor" and "rate" columns,
// the curve of each row a code into `names`.
class ValuationCurves {
public:
    // `curves` is indexed by curve name (level 0); `date_ns`, one per row, may be empty for a
    // table of one date.
    ValuationCurves(py::handle curves, std::span<const std::int64_t> date_of_row);
    // Positions of `names` (any array-like of curve names) among the table's curves, -1 for none.
    std::vector<std::int32_t> codes_of(py::handle names) const;
    // Forgets the curves built for the day before.
    void start_day(std::int64_t date_ns);
    bool has_points(std::int64_t date_ns) const;
    // The interpolator of the curve on the day; KeyError with the curve's name (row `row` of the
    // Series `names`) when it has no point that day.
    const core::LinearCurve& curve(std::int32_t code, py::handle names, std::size_t row);

private:
    py::object names_;
    std::vector<double> tenor_, rate_;
    std::vector<std::int32_t> code_of_row_;
    std::vector<std::int64_t> date_of_row_;
    // Rows of each (date, curve), in table order.
    std::unordered_map<std::int64_t, std::unordered_map<std::int32_t, std::vector<std::size_t>>> rows_;
    std::int64_t day_ = 0;
    std::unordered_map<std::int32_t, core::LinearCurve> built_;
};

}  // namespace kestrum::attribution
