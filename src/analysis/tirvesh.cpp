// kestrum.analysis.tirvesh: allocation and selection effects of category panels, linked over days.
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "analysis/common/module.hpp"
#include "analysis/common/sector_panels.hpp"
#include "bridge/arguments.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "core/bhb.hpp"
#include "core/panel_ops.hpp"

namespace {

// `linking` on exactly the rows.
bridge::SeriesValues on_labels(py::handle linking, py::handle rows, const char* what) {
    // The linking series is reindexed to rows only when its labels differ, and the length check
    // then requires one value per row.
    bridge::SeriesValues values(bridge::reindexed_unless_same(linking, rows), what);
    values.require_length(py::len(rows));
    return values;
}

// The values as float64 under their own labels, read with the views' checks (text is refused,
// booleans and integers count as numbers).
py::object as_numbers(py::handle values, const char* what) {
    const py::module_& pandas = bridge::pandas();
    // float64_values does the reading and its checks; the array is then rewrapped with the
    // original labels.
    py::object array = bridge::float64_values(values, what);
    if (py::isinstance(values, pandas.attr("DataFrame"))) {
        // copy=False asks pandas to wrap the array rather than copy it.
        return pandas.attr("DataFrame")(array, "index"_a = values.attr("index"),
                                        "columns"_a = values.attr("columns"), "copy"_a = false);
    }
    return pandas.attr("Series")(array, "index"_a = values.attr("index"), "copy"_a = false);
}

py::tuple bhb_attribution(py::object p_sector_weights, py::object p_sector_returns,
                          py::object b_sector_weights, py::object b_sector_returns,
                          py::object portfolio_linking, py::object benchmark_linking) {
    bridge::require_frames({{p_sector_weights, "p_sector_weights"}, {p_sector_returns, "p_sector_returns"},
                            {b_sector_weights, "b_sector_weights"}, {b_sector_returns, "b_sector_returns"}});
    bridge::require_series({{portfolio_linking, "portfolio_linking"}, {benchmark_linking, "benchmark_linking"}});
    const py::object rows = p_sector_weights.attr("index");
    const py::object columns = p_sector_weights.attr("columns");
    // The view path needs every panel on p_sector_weights' rows and columns and both linking
    // series on its rows, labels in the same order.
    bool aligned = true;
    // The && stops comparing labels once a mismatch is found.
    for (const py::object* panel : {&b_sector_weights, &p_sector_returns, &b_sector_returns}) {
        aligned = aligned && bridge::same_labels(panel->attr("index"), rows) &&
                  bridge::same_labels(panel->attr("columns"), columns);
    }
    for (const py::object* linking : {&portfolio_linking, &benchmark_linking}) {
        aligned = aligned && bridge::same_labels(linking->attr("index"), rows);
    }

    if (!aligned) {
        // Cells meet by label as pandas arithmetic pairs them: the union of both operands' labels,
        // missing where either lacks the cell.
        py::object wp = as_numbers(p_sector_weights, "p_sector_weights");
        py::object rp = as_numbers(p_sector_returns, "p_sector_returns");
        py::object wb = as_numbers(b_sector_weights, "b_sector_weights");
        py::object rb = as_numbers(b_sector_returns, "b_sector_returns");
        py::object kp = as_numbers(portfolio_linking, "portfolio_linking");
        py::object kb = as_numbers(benchmark_linking, "benchmark_linking");
        // axis 0 multiplies each row of returns by that date's linking coefficient.
        py::object b_linked = rb.attr("mul")(kb, "axis"_a = 0);
        // Returns the (allocation, selection) frames on the label unions pandas builds.
        return py::make_tuple((wp - wb) * b_linked, wp * (rp.attr("mul")(kp, "axis"_a = 0) - b_linked));
    }

    const std::size_t n_rows = py::len(rows), n_columns = py::len(columns);
    // Each frame is read as a dense view and must have the reference shape.
    auto panel = [&](py::handle frame, const char* what) {
        bridge::FrameValues values(frame, what);
        values.require_shape(n_rows, n_columns);
        return values;
    };
    const bridge::FrameValues wp = panel(p_sector_weights, "p_sector_weights");
    const bridge::FrameValues rp = panel(p_sector_returns, "p_sector_returns");
    const bridge::FrameValues wb = panel(b_sector_weights, "b_sector_weights");
    const bridge::FrameValues rb = panel(b_sector_returns, "b_sector_returns");
    const bridge::SeriesValues kp = on_labels(portfolio_linking, rows, "portfolio_linking");
    const bridge::SeriesValues kb = on_labels(benchmark_linking, rows, "benchmark_linking");
    // The same formulas as the unaligned branch, computed on the views and labelled with
    // p_sector_weights' rows and columns.
    return py::make_tuple(
        bridge::make_frame(core::bhb_allocation(wp.view(), wb.view(), rb.view(), kb.span()), rows, columns),
        bridge::make_frame(core::bhb_selection(wp.view(), rp.view(), rb.view(), kp.span(), kb.span()), rows,
                           columns));
}

py::object named_series(std::vector<double>&& values, py::handle index, const char* name) {
    return bridge::make_series(std::move(values), index, py::str(name));
}

// Per-sector period effects from core::bhb_period_effects, read by one of three paths: row-major
// panels in place, column-major panels in place, or aligned copies.
py::tuple calc_tirvesh_attribution(py::object portfolio_sector_weights,
                                   py::object portfolio_sector_returns,
                                   py::object benchmark_sector_weights,
                                   py::object benchmark_sector_returns,
                                   py::object portfolio_linking, py::object benchmark_linking) {
    bridge::require_frames({{portfolio_sector_weights, "portfolio_sector_weights"},
                            {portfolio_sector_returns, "portfolio_sector_returns"},
                            {benchmark_sector_weights, "benchmark_sector_weights"},
                            {benchmark_sector_returns, "benchmark_sector_returns"}});
    bridge::require_series({{portfolio_linking, "portfolio_linking"}, {benchmark_linking, "benchmark_linking"}});
    // sector_axes gives the dates and sectors every path works on.
    analysis::SectorAxes axes = analysis::sector_axes(portfolio_sector_weights, benchmark_sector_weights);
    const py::object dates = axes.dates, sectors = axes.sectors;
    // Panels on the dates, with the categories of the axes in their own (shared) order, all laid out
    // row by row (as a frame built from a 2-d array is) or all column by column, are read where they
    // are: aligning them would copy every one of them.
    const std::array<py::handle, 4> panels{portfolio_sector_weights, benchmark_sector_weights,
                                           portfolio_sector_returns, benchmark_sector_returns};
    // The portfolio weights' columns are the reference: every panel must share them to be read in
    // place.
    const py::object held = portfolio_sector_weights.attr("columns");
    bool in_place = true, by_record = true, by_category = true;
    // Stops at the first panel off the dates or columns; later panels' layout flags are then not
    // read.
    for (py::handle panel : panels) {
        in_place = in_place && bridge::same_labels(panel.attr("index"), dates) &&
                   bridge::same_labels(panel.attr("columns"), held);
        if (!in_place) break;
        // The layout flags are those of the array to_numpy gives.
        const int flags = py::array(panel.attr("to_numpy")()).flags();
        by_record = by_record && (flags & py::array::c_style);
        by_category = by_category && (flags & py::array::f_style);
    }
    std::vector<std::int64_t> category_at;
    // When the shared columns are the sectors in another order, in-place reading stays allowed if
    // they are unique, of the same count and contain every sector; category_at then gives each
    // sector's column, so held [B, A] and sectors [A, B] give [1, 0]. When columns equal sectors,
    // category_at stays empty.
    if (in_place && !bridge::same_labels(held, sectors)) {
        in_place = py::len(held) == py::len(sectors) && held.attr("is_unique").cast<bool>();
        if (in_place) category_at = bridge::positions_in(held, sectors);
        // A negative position marks a sector missing from the columns.
        for (const std::int64_t at : category_at) in_place = in_place && at >= 0;
    }
    auto period_effects = [&](const auto& wp, const auto& rp, const auto& wb, const auto& rb, bool records,
                              std::span<const std::int64_t> at) {
        // A date without a coefficient contributes nothing; dates beyond the panels are never summed.
        const bridge::SeriesValues kp = on_labels(portfolio_linking, dates, "portfolio_linking");
        const bridge::SeriesValues kb = on_labels(benchmark_linking, dates, "benchmark_linking");
        return core::bhb_period_effects(wp.view(), rp.view(), wb.view(), rb.view(), kp.span(), kb.span(), records,
                                        at);
    };
    // In the order the alignment reads them, so that a failing table is reported alike.
    auto read_where_they_are = [&](auto tag, bool records) {
        using Values = typename decltype(tag)::type;
        const Values p_weights(panels[0], "portfolio weights");
        const Values b_weights(panels[1], "benchmark weights");
        const Values p_returns(panels[2], "portfolio returns");
        const Values b_returns(panels[3], "benchmark returns");
        return period_effects(p_weights, p_returns, b_weights, b_returns, records, category_at);
    };
    core::BhbPeriodEffects effects;
    // Row-major panels are read as records, column-major ones as frames; any other case copies all
    // four into aligned panels.
    if (in_place && by_record) {
        // type_identity carries the view type into the generic lambda without constructing a view.
        effects = read_where_they_are(std::type_identity<bridge::RecordValues>{}, true);
    } else if (in_place && by_category) {
        effects = read_where_they_are(std::type_identity<bridge::FrameValues>{}, false);
    } else {
        const analysis::AlignedSectorPanels aligned =
            analysis::align_sector_panels(std::move(axes), portfolio_sector_weights, portfolio_sector_returns,
                                          benchmark_sector_weights, benchmark_sector_returns);
        // An empty column map: the aligned panels already follow the sectors' order.
        effects = period_effects(aligned.p_weights, aligned.p_returns, aligned.b_weights, aligned.b_returns, false,
                                 {});
    }

    // The output index carries the sector labels under the name "sector".
    py::object sector_index = sectors.attr("rename")("sector");
    py::object allocation = named_series(std::move(effects.allocation), sector_index, "allocation");
    py::object selection = named_series(std::move(effects.selection), sector_index, "selection");

    std::vector<double>& p_mean = effects.p_weight_means;
    std::vector<double>& b_mean = effects.b_weight_means;
    std::vector<double> a_mean(p_mean.size());
    // Active weight is the portfolio mean minus the benchmark mean, sector by sector.
    for (std::size_t j = 0; j < a_mean.size(); ++j) a_mean[j] = p_mean[j] - b_mean[j];
    py::dict columns;
    columns["portfolio_weight"] = bridge::to_array(std::move(p_mean));
    columns["benchmark_weight"] = bridge::to_array(std::move(b_mean));
    columns["active_weight"] = bridge::to_array(std::move(a_mean));
    // One row per sector, in the sectors' order.
    py::object weights = bridge::pandas().attr("DataFrame")(columns, "index"_a = sectors);
    return py::make_tuple(allocation, selection, weights);
}

constexpr const char* kBhbDoc = R"(BHB 归因: 逐日计算各类别的配置效应与选择效应

:param p_sector_weights: 组合各类别权重
:param p_sector_returns: 组合各类别收益率
:param b_sector_weights: 基准各类别权重
:param b_sector_returns: 基准各类别收益率
:param portfolio_linking: 组合连接系数
:param benchmark_linking: 基准连接系数
:return: (每日配置效应, 每日选择效应)
)";

constexpr const char* kTirveshDoc = R"(对齐各类别权重与收益率后计算整段时间的配置效应与选择效应

:param portfolio_sector_weights: 组合各类别权重
:param portfolio_sector_returns: 组合各类别收益率
:param benchmark_sector_weights: 基准各类别权重
:param benchmark_sector_returns: 基准各类别收益率
:param portfolio_linking: 组合连接系数
:param benchmark_linking: 基准连接系数
:return: (配置效应, 选择效应, 平均权重)
)";

}  // namespace

PYBIND11_MODULE(tirvesh, m) {
    const analysis::ModuleSetup setup(m);
    m.def("bhb_attribution", &bhb_attribution, py::arg("p_sector_weights"),
          py::arg("p_sector_returns"), py::arg("b_sector_weights"), py::arg("b_sector_returns"),
          py::arg("portfolio_linking"), py::arg("benchmark_linking"), kBhbDoc);
    m.def("calc_tirvesh_attribution", &calc_tirvesh_attribution,
          py::arg("portfolio_sector_weights"), py::arg("portfolio_sector_returns"),
          py::arg("benchmark_sector_weights"), py::arg("benchmark_sector_returns"),
          py::arg("portfolio_linking"), py::arg("benchmark_linking"), kTirveshDoc);
}
