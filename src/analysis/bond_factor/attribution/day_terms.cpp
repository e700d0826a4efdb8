/*
 * Builds one day's per-bond return terms from pandas-backed columns. Each table is reached through
 * a per-bond row number, and `at` turns a row of -1 into kMissing. KeyTenors finds the key tenors
 * of a spot curve once, and `move` later reads a day's changes at those positions. ValuationCurves
 * groups curve points by date and curve code. It builds each day's interpolators only when asked
 * and keeps them until `start_day` clears them. `day_terms` first reprices bonds in
 * bond-information order, then fills one DayBond per universe bond that has any row and turns it
 * into terms.
 */
#include "analysis/bond_factor/attribution/day_terms.hpp"

#include <cmath>
#include <optional>

#include <pybind11/numpy.h>

#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "core/panel.hpp"
#include "core/pricing.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// A negative row means the bond has no row in that table, so the value is kMissing rather than an
// out-of-range read; non-negative rows are not checked against the span's size.
double at(std::span<const double> column, std::int64_t row) {
    return row < 0 ? core::kMissing : column[static_cast<std::size_t>(row)];
}

}  // namespace

// The seven named terms come first, then one label per key rate in kKeyRateLabels order, so with N
// key rates the list holds 7 + N labels.
py::list one_day_columns() {
    py::list columns;
    for (const char* c : {"change_return", "carry_return", "spread_return", "interest_rate_return", "duration_return",
                          "convexity_return", "higher_order_return"}) {
        columns.append(c);
    }
    for (const char* c : core::kKeyRateLabels) columns.append(c);
    return columns;
}

// Transposes the per-bond terms into columns: column k, row i holds terms[i][k]. With no terms the
// panel still has every column, but no rows.
core::Panel term_panel(const std::vector<core::OneDayTerms>& terms) {
    core::Panel panel(terms.size(), core::kOneDayColumns);
    for (std::size_t k = 0; k < core::kOneDayColumns; ++k) {
        std::span<double> column = panel.column(k);
        for (std::size_t i = 0; i < terms.size(); ++i) column[i] = terms[i][k];
    }
    return panel;
}

// key_rates is filled in kKeyRateLabels order, the order in which term_columns reads it by k.
ExposureColumns::ExposureColumns(py::handle exposures)
    : convexity(exposures[py::str("effective_convexity")]) {
    for (const char* label : core::kKeyRateLabels) key_rates.emplace_back(exposures[py::str(label)]);
}

// The braces follow TermColumns' field order: frequency, the five valuations, key_rates (left
// empty and filled below), convexity, principal.
TermColumns term_columns(std::span<const double> frequency, const ValuationSpans& valuations,
                         const ExposureColumns& exposures, std::span<const double> principal) {
    TermColumns columns{frequency,      valuations.clean, valuations.dirty, valuations.accrued,
                        valuations.ytm, valuations.ttm,   {},               exposures.convexity.span(),
                        principal};
    for (std::size_t k = 0; k < core::kKeyRates; ++k) columns.key_rates[k] = exposures.key_rates[k].span();
    return columns;
}

// A key tenor absent from `tenors` gets position -1 and is kept in missing_ instead of raising, so
// the error only appears when `move` is called.
KeyTenors::KeyTenors(py::handle tenors) {
    py::list keys;
    for (const double t : core::kKeyRateTenors) keys.append(t);
    const std::vector<std::int64_t> positions = bridge::positions_in(tenors, keys);
    for (std::size_t k = 0; k < core::kKeyRates; ++k) {
        column_[k] = positions[k];
        if (positions[k] < 0) missing_.append(core::kKeyRateTenors[k]);
    }
}

core::SpotMove KeyTenors::move(std::span<const double> change) const {
    // Raising here comes before any indexing, so a column of -1 is never used to read `change`.
    if (py::len(missing_)) bridge::raise_not_in_index(missing_);
    core::SpotMove move{};
    // Key-tenor values are taken as they are, NaN included; only the mean below skips NaN.
    for (std::size_t k = 0; k < core::kKeyRates; ++k) move.at_key_tenor[k] = change[static_cast<std::size_t>(column_[k])];
    double sum = 0.0;
    std::size_t count = 0;
    // For example, changes {0.1, NaN, 0.3} give sum 0.4 and count 2, so the mean is 0.2; an
    // all-NaN or empty change gives kMissing.
    for (const double d : change) {
        if (std::isnan(d)) continue;
        sum += d;
        ++count;
    }
    move.mean = count ? sum / static_cast<double>(count) : core::kMissing;
    return move;
}

ValuationColumns::ValuationColumns(py::handle valuations)
    : clean(valuations[py::str("clean_price")]),
      dirty(valuations[py::str("dirty_price_eod")]),
      accrued(valuations[py::str("accrued_interest_eod")]),
      ytm(valuations[py::str("ytm")]),
      ttm(valuations[py::str("time_to_maturity")]),
      curve_names(valuations[py::str("curve_name")]) {}

// With a MultiIndex, level 0 holds the curve names. factorize yields each row's code and the
// distinct names, and a row with code -1 is never stored. When date_of_row is empty every row
// files under date 0, which matches day_'s initial 0 even without start_day. When it is not empty
// it needs one entry per row.
ValuationCurves::ValuationCurves(py::handle curves, std::span<const std::int64_t> date_of_row)
    : date_of_row_(date_of_row.begin(), date_of_row.end()) {
    py::object index = curves.attr("index");
    py::object names = py::isinstance(index, bridge::pandas().attr("MultiIndex")) ? index.attr("get_level_values")(0)
                                                                                  : index;
    py::tuple factorized = bridge::pandas().attr("factorize")(names);
    names_ = factorized[1];
    const auto codes = bridge::ensured<bridge::CArray<std::int64_t>>(factorized[0]);
    const bridge::SeriesValues tenor(curves[py::str("tenor")]), rate(curves[py::str("rate")]);
    tenor_.assign(tenor.span().begin(), tenor.span().end());
    rate_.assign(rate.span().begin(), rate.span().end());
    for (std::size_t row = 0; row < tenor_.size(); ++row) {
        const auto code = static_cast<std::int32_t>(codes.data()[row]);
        const std::int64_t date = date_of_row_.empty() ? 0 : date_of_row_[row];
        if (code >= 0) rows_[date][code].push_back(row);
    }
}

// get_indexer against the factorized names yields the same codes the constructor stored, or -1,
// narrowed to int32.
std::vector<std::int32_t> ValuationCurves::codes_of(py::handle names) const {
    const auto positions = bridge::ensured<bridge::CArray<std::int64_t>>(names_.attr("get_indexer")(names));
    return {positions.data(), positions.data() + positions.size()};
}

// Codes are the same on every date, so without the clear a curve built on the previous day would
// be returned for today.
void ValuationCurves::start_day(std::int64_t date_ns) {
    day_ = date_ns;
    built_.clear();
}

// A date is present only if at least one of its rows had a valid curve code.
bool ValuationCurves::has_points(std::int64_t date_ns) const { return rows_.contains(date_ns); }

// Returns a curve already built today. Otherwise it gathers today's points for the code in table
// order and builds a LinearCurve from them. A negative code or a day without points raises
// KeyError with names.iloc[row]. The returned reference stays valid while later curves are added,
// since unordered_map keeps element references across insertions, until `start_day` clears the
// map.
const core::LinearCurve& ValuationCurves::curve(std::int32_t code, py::handle names, std::size_t row) {
    if (const auto it = built_.find(code); it != built_.end()) return it->second;
    const std::vector<std::size_t>* points = nullptr;
    if (const auto day = rows_.find(day_); day != rows_.end() && code >= 0) {
        if (const auto rows = day->second.find(code); rows != day->second.end()) points = &rows->second;
    }
    if (points == nullptr) {
        bridge::raise_key_error(names.attr("iloc")[py::int_(row)]);
    }
    std::vector<double> x, y;
    for (const std::size_t point : *points) {
        x.push_back(tenor_[point]);
        y.push_back(rate_[point]);
    }
    return built_.emplace(code, core::LinearCurve(x, y)).first->second;
}

void day_terms(const DaySources& day, DayTerms& out) {
    const TermColumns& c = day.columns;
    const DayRows& rows = day.rows;
    const std::size_t n = rows.previous.size();
    // A bond that is not repriced keeps kMissing carry and change prices, which the second pass
    // copies into its DayBond.
    std::vector<core::RepricedBond> repriced(n, {core::kMissing, core::kMissing});
    std::vector<std::uint8_t> seen(n, 0);

    for (const std::int32_t bond : day.information_bonds) {
        const auto b = static_cast<std::size_t>(bond);
        // The test on `bond < 0` runs first, so `seen` is never read at a negative index. A bond
        // listed twice is repriced only once, for its first appearance.
        if (bond < 0 || seen[b]) continue;
        seen[b] = 1;
        // Repricing needs all three rows, because it reads the previous valuation, the current
        // time to maturity and, later, the exposure.
        if (rows.exposure[b] < 0 || rows.previous[b] < 0 || rows.current[b] < 0) continue;
        const BondFlow flow = day.flow(bond);
        if (!flow.listed || !flow.known) continue;
        std::optional<double> frequency;
        // Only regular flows pass a frequency; an irregular one leaves it empty. A bond without an
        // information row gets kMissing.
        if (flow.regular) frequency = at(c.frequency, day.information_row[b]);
        const std::int64_t previous = rows.previous[b];
        const core::LinearCurve& own = day.own_curve(previous);
        // The previous yield, dirty price and time to maturity are paired with the current time to
        // maturity, which gives the roll over one day.
        const core::Repricing inputs{flow.times,        flow.amounts,     frequency,
                                     at(c.ytm, previous), at(c.dirty, previous), at(c.ttm, previous),
                                     at(c.ttm, rows.current[b])};
        repriced[b] = core::reprice_bond(inputs, own, day.previous_treasury, day.current_treasury);
    }

    // Called once per day before the loop, so a missing key tenor raises even if no bond
    // qualifies.
    const core::SpotMove move = day.spot_move();
    for (std::size_t b = 0; b < n; ++b) {
        // A bond with only a principal row still yields terms, with its prices, exposures and
        // repriced values all kMissing.
        if (rows.previous[b] < 0 && rows.current[b] < 0 && rows.exposure[b] < 0 && rows.principal[b] < 0) continue;
        core::DayBond bond;
        bond.current_clean = at(c.clean, rows.current[b]);
        bond.principal = at(c.principal, rows.principal[b]);
        bond.previous_dirty = at(c.dirty, rows.previous[b]);
        bond.previous_clean = at(c.clean, rows.previous[b]);
        bond.previous_accrued = at(c.accrued, rows.previous[b]);
        bond.carry_dirty = repriced[b].carry_dirty;
        bond.change_dirty = repriced[b].change_dirty;
        bond.has_exposure = rows.exposure[b] >= 0;
        for (std::size_t k = 0; k < core::kKeyRates; ++k) bond.key_rate_durations[k] = at(c.key_rates[k], rows.exposure[b]);
        bond.convexity = at(c.convexity, rows.exposure[b]);
        // `out` is appended to, never cleared, so days can be stacked into one DayTerms; within a
        // day bonds go in ascending b.
        out.bonds.push_back(static_cast<std::int32_t>(b));
        out.terms.push_back(core::one_day_terms(bond, move));
    }
}

}  // namespace kestrum::attribution
