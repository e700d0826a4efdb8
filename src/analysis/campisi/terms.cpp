// The Campisi return terms of every bond and day.
#include "analysis/campisi/campisi.hpp"
#include "bridge/labelled_panels.hpp"
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::campisi {

namespace {

using bridge::LabelledPanel;
using bridge::aligned_labels;
using bridge::view_on;

// Labels from position 1 on, dropping the first.
py::object after_first(py::handle labels) { return from_position(labels, 1); }

// The cells without their first row, by position.
LabelledPanel without_first_row(core::PanelView cells, py::handle rows, py::handle columns) {
    // Row positions 1 to rows − 1 with every column; for example, 4 rows give positions 1, 2, 3,
    // and an empty panel gives no rows.
    std::vector<std::int64_t> later(cells.rows == 0 ? 0 : cells.rows - 1);
    for (std::size_t i = 0; i < later.size(); ++i) later[i] = static_cast<std::int64_t>(i + 1);
    std::vector<std::int64_t> every(cells.cols);
    for (std::size_t j = 0; j < every.size(); ++j) every[j] = static_cast<std::int64_t>(j);
    return {after_first(rows), py::reinterpret_borrow<py::object>(columns), core::gather(cells, later, every)};
}

LabelledPanel without_first_row(const LabelledPanel& panel) {
    return without_first_row(panel.cells.view(), panel.rows, panel.columns);
}

// Hands the panel's storage to a frame with the given labels.
py::object frame(core::Panel&& cells, py::handle rows, py::handle columns) {
    return bridge::make_frame(std::move(cells), rows, columns);
}

// The average change of the treasury curve per date, from the table's third date on: its first
// date only bases the second one's change, which falls on the first window date.
py::object curve_shift(py::handle yield_curve_df) {
    // The first row of the difference is always missing, since it has no earlier row; the mean
    // runs across the tenor columns.
    return from_position(yield_curve_df.attr("diff")().attr("mean")(py::arg("axis") = 1), 2);
}

}  // namespace

py::dict calc_attribution_terms(py::object chinabond_data, py::object yield_curve_df,
                                py::object interest_rate_change_df) {
    require_record_frame(chinabond_data, "chinabond_data");
    require_frame(yield_curve_df, "yield_curve_df");
    require_frame(interest_rate_change_df, "interest_rate_change_df");
    // Both are differenced and cut by position: their first rows must be their earliest dates.
    bridge::require_ascending(yield_curve_df.attr("index"), "yield_curve_df");
    bridge::require_ascending(interest_rate_change_df.attr("index"), "interest_rate_change_df");

    // Dates by bonds; every table below is matched by label, on the axes pandas arithmetic gives.
    const bridge::Unstacking unstack(chinabond_data.attr("index"), 1, 0);
    // Index level 1 gives the rows and level 0 the columns of every unstacked column panel.
    const auto column = [&](const char* name) { return unstack.panel(chinabond_data[name]); };
    const py::object dates = unstack.rows(), bonds = unstack.columns();
    const py::object later_dates = after_first(dates);
    const bridge::FrameValues rate_change(interest_rate_change_df, "interest_rate_change_df");
    const py::object change_dates = interest_rate_change_df.attr("index");
    const py::object change_bonds = interest_rate_change_df.attr("columns");

    py::dict terms;
    {
        // The three income terms are labelled from the second date on, as the other terms are.
        core::IncomeTerms income = core::income_terms(column("static_return").cells.view(),
                                                      column("accrued_interest_change").cells.view(),
                                                      column("previous_dirty_price_eod").cells.view());
        terms["income_return"] = frame(std::move(income.income), later_dates, bonds);
        terms["coupon_return"] = frame(std::move(income.coupon), later_dates, bonds);
        terms["premium_discount_return"] = frame(std::move(income.premium_discount), later_dates, bonds);
    }
    // The previous_modified_duration panel without its first date, shared by the curve, shift and
    // spread terms.
    const LabelledPanel shifted_md = without_first_row(column("previous_modified_duration"));
    // These storages are handed to several view_on calls below; each view is used by a core call
    // before the same storage is passed again, so the order of these blocks matters.
    core::Panel md_storage, other_storage;

    const LabelledPanel later_rate_change = without_first_row(rate_change.view(), change_dates, change_bonds);
    const py::object curve_rows = aligned_labels(later_dates, later_rate_change.rows);
    const py::object curve_cols = aligned_labels(bonds, change_bonds);
    // Curve term: the duration panel against the rate changes after the first date, both brought
    // onto the axes aligned from their labels.
    core::Panel yield_curve =
        core::price_effect(view_on(shifted_md, curve_rows, curve_cols, md_storage),
                           view_on(later_rate_change, curve_rows, curve_cols, other_storage));

    const py::object shift_series = curve_shift(yield_curve_df);
    const py::object shift_rows = aligned_labels(later_dates, shift_series.attr("index"));
    const bridge::SeriesValues shift_values(shift_series.attr("reindex")(shift_rows));
    // Shift term: the duration on each date against that date's mean curve change, one value per
    // date for all bonds.
    core::Panel shift =
        core::shift_effect(view_on(shifted_md, shift_rows, bonds, md_storage), shift_values.span());

    // Twist is what the curve term leaves after the shift term, on the axes both are aligned to.
    const py::object twist_rows = aligned_labels(curve_rows, shift_rows);
    const py::object twist_cols = aligned_labels(curve_cols, bonds);
    core::Panel twist_storage;
    core::Panel twist = core::filled_difference(
        view_on(yield_curve.view(), curve_rows, curve_cols, twist_rows, twist_cols, twist_storage),
        view_on(shift.view(), shift_rows, bonds, twist_rows, twist_cols, other_storage));

    const py::object change_rows = aligned_labels(dates, change_dates);
    const py::object change_cols = aligned_labels(bonds, change_bonds);
    const LabelledPanel delta_ytm = column("delta_ytm");
    // The spread change is the bond's yield change less its rate change over all dates; only
    // afterwards is the first date dropped, like the other changes.
    const core::Panel spread_change = core::difference(
        view_on(delta_ytm, change_rows, change_cols, other_storage),
        view_on(rate_change.view(), change_dates, change_bonds, change_rows, change_cols, twist_storage));
    const LabelledPanel later_spread_change = without_first_row(spread_change.view(), change_rows, change_cols);
    const py::object spread_rows = aligned_labels(later_dates, later_spread_change.rows);
    const py::object spread_cols = aligned_labels(bonds, change_cols);
    // Spread term: the duration panel against the later spread changes.
    core::Panel spread = core::price_effect(view_on(shifted_md, spread_rows, spread_cols, md_storage),
                                            view_on(later_spread_change, spread_rows, spread_cols, other_storage));

    // Each panel is labelled with the axes it was computed on, so the four frames can differ in
    // their dates and bonds.
    terms["yield_curve_return"] = frame(std::move(yield_curve), curve_rows, curve_cols);
    terms["shift_return"] = frame(std::move(shift), shift_rows, bonds);
    terms["twist_return"] = frame(std::move(twist), twist_rows, twist_cols);
    terms["spread_return"] = frame(std::move(spread), spread_rows, spread_cols);
    return terms;
}

}  // namespace kestrum::campisi
