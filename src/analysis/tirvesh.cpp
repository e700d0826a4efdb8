// kestrum.analysis.tirvesh: allocation and selection effects of category panels, linked over days.
#include "analysis/common/module.hpp"
#include "analysis/common/sector_panels.hpp"
#include "bridge/arguments.hpp"
#include "bridge/pandas.hpp"
#include "core/bhb.hpp"
#include "core/panel_ops.hpp"

namespace {

// `linking` on exactly the rows.
bridge::SeriesValues on_labels(py::handle linking, py::handle rows, const char* what) {
    bridge::SeriesValues values(bridge::reindexed_unless_same(linking, rows), what);
    values.require_length(py::len(rows));
    return values;
}

// The values as float64 under their own labels, read with the views' checks (text is refused,
// booleans and integers count as numbers).
py::object as_numbers(py::handle values, const char* what) {
    const py::module_& pandas = bridge::pandas();
    py::object array = bridge::float64_values(values, what);
    if (py::isinstance(values, pandas.attr("DataFrame"))) {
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
    bool aligned = true;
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
        py::object b_linked = rb.attr("mul")(kb, "axis"_a = 0);
        return py::make_tuple((wp - wb) * b_linked, wp * (rp.attr("mul")(kp, "axis"_a = 0) - b_linked));
    }

    const std::size_t n_rows = py::len(rows), n_columns = py::len(columns);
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
    return py::make_tuple(
        bridge::make_frame(core::bhb_allocation(wp.view(), wb.view(), rb.view(), kb.span()), rows, columns),
        bridge::make_frame(core::bhb_selection(wp.view(), rp.view(), rb.view(), kp.span(), kb.span()), rows,
                           columns));
}

py::object named_series(std::vector<double>&& values, py::handle index, const char* name) {
    return bridge::make_series(std::move(values), index, py::str(name));
}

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
    const kestrum::analysis::AlignedSectorPanels aligned =
        kestrum::analysis::align_sector_panels(portfolio_sector_weights, portfolio_sector_returns,
                                    benchmark_sector_weights, benchmark_sector_returns);
    const py::object& sectors = aligned.sectors;
    const core::Panel& p_weights = aligned.p_weights;
    const core::Panel& b_weights = aligned.b_weights;
    // A date without a coefficient contributes nothing; dates beyond the panels are never summed.
    const bridge::SeriesValues kp = on_labels(portfolio_linking, aligned.dates, "portfolio_linking");
    const bridge::SeriesValues kb = on_labels(benchmark_linking, aligned.dates, "benchmark_linking");

    const core::Panel daily_allocation =
        core::bhb_allocation(p_weights.view(), b_weights.view(), aligned.b_returns.view(), kb.span());
    const core::Panel daily_selection = core::bhb_selection(
        p_weights.view(), aligned.p_returns.view(), aligned.b_returns.view(), kp.span(), kb.span());

    py::object sector_index = sectors.attr("rename")("sector");
    py::object allocation =
        named_series(core::column_sums(daily_allocation.view()), sector_index, "allocation");
    py::object selection =
        named_series(core::column_sums(daily_selection.view()), sector_index, "selection");

    std::vector<double> p_mean = core::column_means(p_weights.view());
    std::vector<double> b_mean = core::column_means(b_weights.view());
    std::vector<double> a_mean(p_mean.size());
    for (std::size_t j = 0; j < a_mean.size(); ++j) a_mean[j] = p_mean[j] - b_mean[j];
    py::dict columns;
    columns["portfolio_weight"] = bridge::to_array(std::move(p_mean));
    columns["benchmark_weight"] = bridge::to_array(std::move(b_mean));
    columns["active_weight"] = bridge::to_array(std::move(a_mean));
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
    const kestrum::analysis::ModuleSetup setup;
    m.def("bhb_attribution", &bhb_attribution, py::arg("p_sector_weights"),
          py::arg("p_sector_returns"), py::arg("b_sector_weights"), py::arg("b_sector_returns"),
          py::arg("portfolio_linking"), py::arg("benchmark_linking"), kBhbDoc);
    m.def("calc_tirvesh_attribution", &calc_tirvesh_attribution,
          py::arg("portfolio_sector_weights"), py::arg("portfolio_sector_returns"),
          py::arg("benchmark_sector_weights"), py::arg("benchmark_sector_returns"),
          py::arg("portfolio_linking"), py::arg("benchmark_linking"), kTirveshDoc);
}
