// The Campisi return terms of every bond and day.
#include "analysis/campisi/campisi.hpp"
#include "bridge/labelled_panels.hpp"
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"

namespace kestrum::campisi {

namespace {

using bridge::LabelledPanel;
using bridge::aligned_labels;
using bridge::laid_on;

py::object after_first(py::handle labels) { return labels[py::slice(1, std::nullopt, std::nullopt)]; }

// The panel without its first row, by position.
LabelledPanel without_first_row(const LabelledPanel& panel) {
    std::vector<std::int64_t> rows(panel.cells.rows == 0 ? 0 : panel.cells.rows - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i + 1);
    std::vector<std::int64_t> cols(panel.cells.cols);
    for (std::size_t j = 0; j < cols.size(); ++j) cols[j] = static_cast<std::int64_t>(j);
    return {after_first(panel.rows), panel.columns, core::gather(panel.cells.view(), rows, cols)};
}

py::object frame(LabelledPanel&& panel) {
    return bridge::make_frame(std::move(panel.cells), panel.rows, panel.columns);
}

// The average change of the treasury curve per date, from the table's third date on: its first
// date only bases the second one's change, which falls on the first window date.
py::object curve_shift(py::handle yield_curve_df) {
    return yield_curve_df.attr("diff")().attr("mean")(py::arg("axis") = 1)[py::slice(2, std::nullopt, std::nullopt)];
}

}  // namespace

py::dict calc_attribution_terms(py::object chinabond_data, py::object yield_curve_df,
                                py::object interest_rate_change_df) {
    require_record_frame(chinabond_data, "chinabond_data");
    require_frame(yield_curve_df, "yield_curve_df");
    require_frame(interest_rate_change_df, "interest_rate_change_df");

    // Dates by bonds; every table below is matched by label, on the axes pandas arithmetic gives.
    const bridge::Unstacking unstack(chinabond_data.attr("index"), 1, 0);
    const auto column = [&](const char* name) { return unstack.panel(chinabond_data[name]); };
    const LabelledPanel static_return = column("static_return");
    const LabelledPanel accrued = column("accrued_interest_change");
    const LabelledPanel dirty = column("previous_dirty_price_eod");
    const LabelledPanel md = column("previous_modified_duration");
    const LabelledPanel delta_ytm = column("delta_ytm");
    const LabelledPanel rate_change = bridge::labelled_frame(interest_rate_change_df);
    const py::object dates = unstack.rows(), bonds = unstack.columns();
    const py::object later_dates = after_first(dates);

    core::IncomeTerms income = core::income_terms(static_return.cells.view(), accrued.cells.view(), dirty.cells.view());
    const LabelledPanel shifted_md = without_first_row(md);

    const LabelledPanel later_rate_change = without_first_row(rate_change);
    const py::object curve_rows = aligned_labels(later_dates, later_rate_change.rows);
    const py::object curve_cols = aligned_labels(bonds, rate_change.columns);
    LabelledPanel yield_curve{curve_rows, curve_cols,
                              core::price_effect(laid_on(shifted_md, curve_rows, curve_cols).view(),
                                                 laid_on(later_rate_change, curve_rows, curve_cols).view())};

    const py::object shift_series = curve_shift(yield_curve_df);
    const py::object shift_rows = aligned_labels(later_dates, shift_series.attr("index"));
    const bridge::SeriesValues shift_values(shift_series.attr("reindex")(shift_rows));
    LabelledPanel shift{shift_rows, bonds,
                        core::shift_effect(laid_on(shifted_md, shift_rows, bonds).view(), shift_values.span())};

    const py::object twist_rows = aligned_labels(curve_rows, shift_rows);
    const py::object twist_cols = aligned_labels(curve_cols, bonds);
    LabelledPanel twist{twist_rows, twist_cols,
                        core::filled_difference(laid_on(yield_curve, twist_rows, twist_cols).view(),
                                                laid_on(shift, twist_rows, twist_cols).view())};

    const py::object change_rows = aligned_labels(dates, rate_change.rows);
    const py::object change_cols = aligned_labels(bonds, rate_change.columns);
    const LabelledPanel spread_change = without_first_row(
        {change_rows, change_cols,
         core::difference(laid_on(delta_ytm, change_rows, change_cols).view(),
                          laid_on(rate_change, change_rows, change_cols).view())});
    const py::object spread_rows = aligned_labels(later_dates, spread_change.rows);
    const py::object spread_cols = aligned_labels(bonds, change_cols);
    LabelledPanel spread{spread_rows, spread_cols,
                         core::price_effect(laid_on(shifted_md, spread_rows, spread_cols).view(),
                                            laid_on(spread_change, spread_rows, spread_cols).view())};

    py::dict terms;
    terms["income_return"] = frame({later_dates, bonds, std::move(income.income)});
    terms["coupon_return"] = frame({later_dates, bonds, std::move(income.coupon)});
    terms["premium_discount_return"] = frame({later_dates, bonds, std::move(income.premium_discount)});
    terms["yield_curve_return"] = frame(std::move(yield_curve));
    terms["shift_return"] = frame(std::move(shift));
    terms["twist_return"] = frame(std::move(twist));
    terms["spread_return"] = frame(std::move(spread));
    return terms;
}

}  // namespace kestrum::campisi
