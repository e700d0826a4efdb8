// The treasury yield at each bond's remaining term, read off each day's curve.
#include <pybind11/numpy.h>

#include "analysis/campisi/campisi.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "core/interpolation.hpp"
#include "core/panel.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;

// Data labels passed to the missing-data errors below.
constexpr const char* kValuationLabel = "中债估值数据";
constexpr const char* kCurveLabel = "中债国债收益率曲线";

core::LinearCurve curve_of(const bridge::SeriesValues& tenors, const bridge::FrameValues& curves,
                           std::size_t row) {
    // Copies the row's yields, one per tenor column, and builds a linear curve on the tenors.
    const core::PanelView view = curves.view();
    std::vector<double> yields(view.cols);
    for (std::size_t j = 0; j < view.cols; ++j) yields[j] = view(row, j);
    return core::LinearCurve(tenors.span(), yields);
}

}  // namespace

py::tuple get_yield_curve_data(py::object chinabond_data, py::object trading_dates) {
    require_record_frame(chinabond_data, "chinabond_data");
    py::object yield_curve_df =
        bridge::imported<"kestrum.marketdata.bond_data">().attr("get_treasury_bond_yield")(trading_dates);
    py::object dates = bridge::date_index(trading_dates, "trading_dates");
    const std::size_t n_dates = py::len(dates);

    // Each date needs valuation rows and a curve; the first date lacking either is reported.
    py::object index = chinabond_data.attr("index");
    // Codes of the bond level and of the date level for every valuation row.
    const bridge::LevelCodes bonds = bridge::complete_level_codes(index, 0);
    const bridge::LevelCodes days = bridge::complete_level_codes(index, 1);
    // The position of each requested date among the valuation days, negative when no valuation row
    // carries it.
    const std::vector<std::int64_t> day_of = bridge::positions_in(days.labels(), dates);
    std::vector<std::size_t> rows_on_day(days.n_labels(), 0);
    for (const std::int64_t d : days.span()) ++rows_on_day[static_cast<std::size_t>(d)];
    // Without a period_of_repayment column, every date counts as lacking valuation data, so the
    // first requested date raises.
    const bool has_terms = chinabond_data.attr("columns").attr("__contains__")("period_of_repayment").cast<bool>();
    const std::vector<std::int64_t> curve_row = bridge::positions_in(yield_curve_df.attr("index"), dates);
    for (std::size_t p = 0; p < n_dates; ++p) {
        py::object date = dates[py::int_(p)];
        if (!has_terms || day_of[p] < 0 || rows_on_day[static_cast<std::size_t>(day_of[p])] == 0)
            bridge::raise_missing_data(kValuationLabel, py::none(), py::list(py::make_tuple(date)));
        if (curve_row[p] < 0) bridge::raise_missing_data(kCurveLabel, py::none(), py::list(py::make_tuple(date)));
    }
    // An empty request passes the checks and returns the curves with an empty rate table.
    if (n_dates == 0) {
        py::object no_rates = bridge::pandas().attr("DataFrame")("index"_a = dates, "dtype"_a = "float64");
        return py::make_tuple(yield_curve_df, no_rates);
    }

    // Requested positions of each valuation day, and the bonds valued on them in the level's order
    // (the order the term tables unstack bonds in).
    std::vector<std::vector<std::size_t>> positions_of_day(days.n_labels());
    // Repeated requested dates put several positions on one valuation day.
    for (std::size_t p = 0; p < n_dates; ++p) positions_of_day[static_cast<std::size_t>(day_of[p])].push_back(p);
    // Marks each bond valued on a requested day, then numbers the marked bonds in level order; for
    // example, codes 0, 1, 2 with only 0 and 2 valued give column_of 0, -1, 1 and column_bonds 0,
    // 2.
    std::vector<std::int64_t> column_of(bonds.n_labels(), -1);
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        if (!positions_of_day[static_cast<std::size_t>(days.span()[i])].empty())
            column_of[static_cast<std::size_t>(bonds.span()[i])] = 0;
    }
    std::vector<std::int64_t> column_bonds;
    for (std::size_t b = 0; b < column_of.size(); ++b) {
        if (column_of[b] < 0) continue;
        column_of[b] = static_cast<std::int64_t>(column_bonds.size());
        column_bonds.push_back(static_cast<std::int64_t>(b));
    }

    const bridge::SeriesValues terms(chinabond_data["period_of_repayment"]);
    const bridge::SeriesValues tenors(yield_curve_df.attr("columns"));
    const bridge::FrameValues curves(yield_curve_df);
    std::vector<core::LinearCurve> curve_on;
    curve_on.reserve(n_dates);
    // One curve per requested date; the checks above ensure each has a curve row.
    for (std::size_t p = 0; p < n_dates; ++p)
        curve_on.push_back(curve_of(tenors, curves, static_cast<std::size_t>(curve_row[p])));

    // Cells start missing, so a bond with no valuation row on a date stays missing there.
    core::Panel rates(n_dates, column_bonds.size(), core::kMissing);
    std::vector<char> taken(rates.values.size(), 0);
    for (std::size_t i = 0; i < bonds.size(); ++i) {
        const auto& positions = positions_of_day[static_cast<std::size_t>(days.span()[i])];
        if (positions.empty()) continue;
        const auto col = static_cast<std::size_t>(column_of[static_cast<std::size_t>(bonds.span()[i])]);
        for (const std::size_t p : positions) {
            // Cells are stored column by column: with 3 dates, bond column 1 on date position 2 is
            // cell 1 × 3 + 2 = 5.
            const std::size_t cell = col * n_dates + p;
            // A second valuation row for the same bond and day would fill a cell already written.
            if (taken[cell]) throw py::value_error("chinabond_data holds a bond twice on one date");
            taken[cell] = 1;
            // The date's curve is read at the bond's remaining term from that valuation row.
            rates.values[cell] = curve_on[p](terms.span()[i]);
        }
    }
    // Column labels are the bond level's labels at the numbered positions, in column order.
    py::object columns = bonds.labels().attr("take")(
        bridge::positions_array(column_bonds));
    return py::make_tuple(yield_curve_df, bridge::make_frame(std::move(rates), dates, columns));
}

// Uses the benchmark curve's index as tenors and its values as yields, reads the curve at each
// term, and labels the rates like period_of_repayment.
py::object yield_curve_fitting(py::object period_of_repayment, py::object benchmark_yield_curve) {
    require_series(period_of_repayment, "period_of_repayment");
    require_series(benchmark_yield_curve, "benchmark_yield_curve");
    const bridge::SeriesValues tenors(benchmark_yield_curve.attr("index"));
    const bridge::SeriesValues yields(benchmark_yield_curve, "benchmark_yield_curve");
    const bridge::SeriesValues terms(period_of_repayment, "period_of_repayment");
    const core::LinearCurve curve(tenors.span(), yields.span());
    std::vector<double> rates(terms.size());
    curve.evaluate(terms.span(), rates);
    return bridge::make_series(std::move(rates), period_of_repayment.attr("index"));
}

}  // namespace kestrum::campisi
