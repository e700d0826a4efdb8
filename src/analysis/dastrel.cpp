// kestrum.analysis.dastrel: decomposition of a portfolio's return by asset category into a tree.
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/common/module.hpp"
#include "analysis/common/sector_panels.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"
#include "core/decomposition.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

namespace {

// The functions and constants the module imports at load are read from its namespace, as Python
// code reads its module globals.
using bridge::global;

// A frame holding 0.0 in every cell, with one row per date and one column per label. The benchmark
// tables start from it, so any category the benchmark does not touch reads as zero weight and zero
// return.
py::object zero_table(py::handle dates, py::handle labels) {
    return bridge::pandas().attr("DataFrame")(0.0, "index"_a = dates, "columns"_a = labels);
}

// Calls the module's maybe_bond_index each time. index_category uses the result to class an index
// as BOND if it is a bond index and as STOCK otherwise.
bool is_bond_index(py::handle order_book_id) {
    return py::bool_(global("maybe_bond_index")(order_book_id));
}

// Each branch puts the benchmark's weight and returns on the category columns it maps to. INDEX
// puts the whole weight on the index's category, YIELD_RATE on the bond category, and MIXED_INDEX
// spreads it by member. CASH sets only the cash weight and leaves its return at 0, and any other
// type raises.
py::tuple get_benchmark_category_weight_and_rtn(py::object benchmark_type, py::object benchmark_detail,
                                                py::object dates) {
    bridge::require_str(benchmark_type, "benchmark_type");
    // Rows on the dates as the market reads them, which is how the index and yield returns come.
    dates = bridge::date_index(dates);
    py::object asset_type = global("AssetType");
    py::object benchmark_types = global("BenchmarkType");
    py::object bond = asset_type.attr("BOND");

    // Every asset type's name but the bond type's: a benchmark shows bonds only when it holds them.
    py::list labels;
    for (py::handle value : asset_type.attr("members")()) {
        if (value.equal(bond)) continue;
        // Columns are AssetType.chinese names. Two members that share a name give one column,
        // placed where that name first appears.
        py::object label = asset_type.attr("chinese")(value);
        if (!labels.contains(label)) labels.append(label);
    }
    py::object weights = zero_table(dates, labels);
    py::object returns = zero_table(dates, labels);

    auto chinese = [&](py::handle category) { return asset_type.attr("chinese")(category); };
    auto index_category = [&](py::handle order_book_id) {
        return is_bond_index(order_book_id) ? bond : asset_type.attr("STOCK");
    };

    if (benchmark_type.equal(benchmark_types.attr("INDEX"))) {
        py::object category = index_category(benchmark_detail);
        py::object holding_returns = global("get_index_holding_return")(benchmark_detail, dates);
        py::object cn_type = chinese(category);
        // The scalar 1.0 fills the whole column. Assigning the Series aligns it on the frame's
        // dates, so any date the series lacks becomes NaN.
        weights[cn_type] = 1.0;
        returns[cn_type] = holding_returns;
    } else if (benchmark_type.equal(benchmark_types.attr("YIELD_RATE"))) {
        // A yield-rate benchmark always falls into the bond category, whatever the detail names.
        py::object daily_returns = global("get_yield_daily_returns")(benchmark_detail, dates);
        py::object cn_type = chinese(bond);
        weights[cn_type] = 1.0;
        returns[cn_type] = daily_returns;
    } else if (benchmark_type.equal(benchmark_types.attr("MIXED_INDEX"))) {
        // Per category, in the order first touched: the members' total weight and the weighted
        // sum of their holding returns, date by date.
        struct Category {
            py::object label;
            double weight = 0.0;
            std::vector<double> weighted_returns;
        };
        std::vector<Category> categories;
        // This length fixes every accumulator, and each member's returns are checked against it.
        const auto n_dates = static_cast<std::size_t>(py::len(dates));
        py::object items = benchmark_detail.attr("items")();
        // benchmark_detail is read as a mapping: each item is (index code, weight).
        for (py::handle item : items) {
            py::object id = item[py::int_(0)];
            const double weight = py::float_(item[py::int_(1)]).cast<double>();
            py::object category = index_category(id);
            py::object holding_returns = global("get_index_holding_return")(id, dates);
            py::object cn_type = chinese(category);
            // The returns are reindexed to the dates so that position t refers to date t in
            // add_weighted; require_length then confirms the count.
            const bridge::SeriesValues holding(holding_returns.attr("reindex")(dates), "index holding return");
            holding.require_length(n_dates);
            // Categories are found by value equality with a linear search, and they stay in the
            // order of their first member.
            auto found = std::find_if(categories.begin(), categories.end(),
                                      [&](const Category& c) { return c.label.equal(cn_type); });
            if (found == categories.end()) {
                categories.push_back({cn_type, 0.0, std::vector<double>(n_dates, 0.0)});
                found = categories.end() - 1;
            }
            found->weight += weight;
            // Adds weight × holding return into the category's running sum, date by date. For
            // example, members at 0.6 and 0.2 returning 1% and 2% on a date give 0.010 for that
            // date, with a total weight of 0.8.
            core::add_weighted(found->weighted_returns, holding.span(), weight);
        }
        for (Category& category : categories) {
            // Turns the weighted sums, in place, into the category's returns using its total
            // weight. The bond label is missing from the starting tables, so assigning it appends
            // a new column, while other labels overwrite their zero columns.
            core::category_returns(category.weighted_returns, category.weight);
            weights[category.label] = category.weight;
            returns[category.label] = bridge::to_array(std::move(category.weighted_returns));
        }
    } else if (benchmark_type.equal(benchmark_types.attr("CASH"))) {
        // Only the weight is set: the cash return column keeps the zeros it started with.
        weights[chinese(asset_type.attr("CASH"))] = 1.0;
    } else {
        bridge::raise_not_implemented(benchmark_type);
    }
    return py::make_tuple(weights, returns);
}

// Whether `labels` holds exactly the labels of `axis`, in any order.
bool same_label_set(py::handle labels, py::handle axis) {
    const auto n = py::len(axis);
    // Equal lengths plus a union no longer than the axis means both hold the same labels. For
    // example, [b, a] against [a, b] gives a union of 2 and matches, while [a, c] against [a, b]
    // gives 3 and does not.
    return py::len(labels) == n && py::len(labels.attr("union")(axis)) == n;
}

// Marked noreturn so that on_dates and on_axes can end on this call without a return value.
[[noreturn]] void not_aligned(const char* what) {
    throw py::value_error(std::string(what) +
                          " and the portfolio category weights are not aligned: the four panels must share "
                          "their dates and categories, and both daily returns must cover the same dates");
}

// `series` on exactly `dates`: the same dates in another order are rearranged, other dates are an
// error, since every daily term of the tree pairs the two series date by date.
py::object on_dates(py::object series, py::handle dates, const char* what) {
    py::object index = series.attr("index");
    if (bridge::same_labels(index, dates)) return series;
    // reindex with the same label set only reorders the series to the order of `dates`; it adds no
    // missing values.
    if (same_label_set(index, dates)) return series.attr("reindex")(dates);
    not_aligned(what);
}

// A panel on the portfolio weights' axes, which the kernels read cell by cell together with it.
py::object on_axes(py::object panel, py::handle dates, py::handle categories, const char* what) {
    py::object index = panel.attr("index");
    py::object columns = panel.attr("columns");
    // An exact match returns the panel object itself; the same labels in another order are
    // reindexed into the weights' order; anything else raises.
    if (bridge::same_labels(index, dates) && bridge::same_labels(columns, categories)) {
        return panel;
    }
    if (same_label_set(index, dates) && same_label_set(columns, categories)) {
        return panel.attr("reindex")("index"_a = dates, "columns"_a = categories);
    }
    not_aligned(what);
}

// One multiplier per date; see core::leverage_multipliers for a series.
std::vector<double> leverage_multiplier(py::handle leverage_ratio, py::handle dates) {
    const auto n_dates = static_cast<std::size_t>(py::len(dates));
    // No ratio means a multiplier of 1 on every date, that is, no scaling.
    if (leverage_ratio.is_none()) return std::vector<double>(n_dates, 1.0);
    if (py::isinstance(leverage_ratio, bridge::pandas().attr("Series"))) {
        // A ratio dated outside the analysis plays no part; an analysis date without a ratio is
        // treated like a missing ratio: no leverage on that date.
        const bridge::SeriesValues values(bridge::reindexed_unless_same(leverage_ratio, dates), "leverage_ratio");
        values.require_length(n_dates);
        return core::leverage_multipliers(values.span());
    }
    // Any other value must be numeric, so strings and other objects are rejected with a type
    // error.
    if (!PyNumber_Check(leverage_ratio.ptr())) {
        throw py::type_error("leverage_ratio must be None, a number or a Series of ratios by date");
    }
    const double ratio = py::float_(py::reinterpret_borrow<py::object>(leverage_ratio)).cast<double>();
    // A constant ratio r gives 1/r on every date; for example, 2 gives 0.5. A ratio of 0 gives 1
    // instead of a division by zero.
    return std::vector<double>(n_dates, ratio == 0.0 ? 1.0 : 1.0 / ratio);
}

// A tree node is a dict with factor, value and children; a leaf carries None as its children.
py::dict node(py::object factor, double value, py::object children) {
    py::dict n;
    n["factor"] = std::move(factor);
    n["value"] = value;
    n["children"] = std::move(children);
    return n;
}

py::dict leaf(py::object factor, double value) { return node(std::move(factor), value, py::none()); }
py::dict leaf(const char* factor, double value) { return leaf(py::str(factor), value); }

// Checks the input types, lays the other three panels on the portfolio weights' axes, and computes
// each side's daily holding return. It then runs the allocation and selection attribution with
// linking coefficients and builds a tree whose single root holds the total return.
py::list returns_decomposition(py::object p_category_weights, py::object p_category_returns,
                               py::object b_category_weights, py::object b_category_returns,
                               py::object p_daily_returns, py::object b_daily_returns,
                               py::object leverage_ratio) {
    bridge::require_frames({{p_category_weights, "p_category_weights"}, {p_category_returns, "p_category_returns"},
                            {b_category_weights, "b_category_weights"}, {b_category_returns, "b_category_returns"}});
    bridge::require_series({{p_daily_returns, "p_daily_returns"}, {b_daily_returns, "b_daily_returns"}});
    // The portfolio weights fix the dates and categories that every other input must match, as a
    // set, to be used.
    py::object dates = p_category_weights.attr("index");
    py::object categories = p_category_weights.attr("columns");
    p_category_returns = on_axes(p_category_returns, dates, categories, "p_category_returns");
    b_category_weights = on_axes(b_category_weights, dates, categories, "b_category_weights");
    b_category_returns = on_axes(b_category_returns, dates, categories, "b_category_returns");

    const std::vector<double> m = leverage_multiplier(leverage_ratio, dates);
    std::vector<double> hp, hb;
    py::object delevered;
    {
        const bridge::FrameValues wp(p_category_weights, "p_category_weights");
        const bridge::FrameValues rp(p_category_returns, "p_category_returns");
        const bridge::FrameValues wb(b_category_weights, "b_category_weights");
        const bridge::FrameValues rb(b_category_returns, "b_category_returns");
        // After on_axes, each panel must also match the weights' dimensions, so the kernels can
        // pair cells one to one.
        for (const auto* panel : {&rp, &wb, &rb}) panel->require_shape(wp.view().rows, wp.view().cols);
        core::Panel scaled = core::scaled_rows(wp.view(), m);
        // The per-date sum of weight × return for each side. For example, weights 0.6 and 0.4
        // returning 1% and 2% give 0.014.
        hp = core::weighted_row_sums(scaled.view(), rp.view());
        hb = core::weighted_row_sums(wb.view(), rb.view());
        delevered = bridge::make_frame(std::move(scaled), dates, categories);
    }

    // Both sides are linked against a zero return: each side's linked daily returns add up to its
    // own compounded return.
    auto linked = [&](py::handle returns) {
        // The zero series takes the returns' own index, so linking_coef pairs the two label by
        // label.
        py::object zeros = bridge::pandas().attr("Series")(0.0, "index"_a = returns.attr("index"));
        return global("linking_coef")(returns, zeros);
    };
    py::object portfolio_linking = linked(p_daily_returns);
    py::object benchmark_linking = linked(b_daily_returns);

    // The attribution gets the scaled portfolio weights, not the raw ones. Its first two results
    // are per-date, per-category allocation and selection frames.
    py::tuple effects = global("bhb_attribution")(delevered, p_category_returns, b_category_weights,
                                                  b_category_returns, portfolio_linking, benchmark_linking);
    py::object daily_allocation = effects[0], daily_selection = effects[1];

    // The linking series are reported under the daily-return names, because their dates come
    // straight from those inputs.
    const bridge::SeriesValues p(on_dates(p_daily_returns, dates, "p_daily_returns"), "p_daily_returns");
    const bridge::SeriesValues b(on_dates(b_daily_returns, dates, "b_daily_returns"), "b_daily_returns");
    const bridge::SeriesValues cp(on_dates(portfolio_linking, dates, "p_daily_returns"), "portfolio linking");
    const bridge::SeriesValues cb(on_dates(benchmark_linking, dates, "b_daily_returns"), "benchmark linking");
    // Every series must have one value per analysis date, the same count as the multipliers.
    for (const auto* series : {&p, &b, &cp, &cb}) series->require_length(m.size());
    const core::PeriodReturns period = core::period_returns(p.span(), b.span(), hp, hb, m, cp.span(), cb.span());

    // Summing each category's column over the dates gives its allocation for the whole period.
    const std::vector<double> allocation =
        core::column_sums(bridge::FrameValues(daily_allocation, "daily allocation").view());
    const std::vector<double> selection_sums =
        core::column_sums(bridge::FrameValues(daily_selection, "daily selection").view());
    py::dict selection;
    {
        std::size_t j = 0;
        // Selection is keyed by label, so the loop below can find it even if its columns come in
        // another order or set than allocation's.
        for (py::handle label : daily_selection.attr("columns")) selection[label] = selection_sums[j++];
    }

    py::list active;
    double active_return = 0.0;
    std::size_t k = 0;
    for (py::handle label_handle : daily_allocation.attr("columns")) {
        py::object label = py::reinterpret_borrow<py::object>(label_handle);
        const double allocation_return = allocation[k++];
        // A category with allocation but no selection column gets the module's NaN. That makes its
        // node value, and the summed active return, NaN as well.
        const double selection_return =
            selection.contains(label) ? selection[label].cast<double>() : global("NaN").cast<double>();
        const double value = allocation_return + selection_return;
        py::list children;
        // Each category node's value is its allocation plus its selection, and its two leaves
        // carry the two parts.
        children.append(leaf(label + py::str("配置收益"), allocation_return));
        children.append(leaf(label + py::str("选择收益"), selection_return));
        active.append(node(label + py::str("收益"), value, children));
        active_return += value;
    }

    py::list holding_children;
    // The active-return node's value is the sum of all category values, and its children are the
    // category nodes.
    holding_children.append(node(py::str("超额收益"), active_return, active));
    py::list benchmark_children;
    benchmark_children.append(leaf("基准收益", period.b_return));
    benchmark_children.append(leaf("穿透效应", period.b_look_through_impact));
    // The benchmark holding node holds the benchmark return and the look-through impact from the
    // period figures.
    holding_children.append(node(py::str("基准持仓收益"), period.b_holding_return, benchmark_children));

    py::list root_children;
    // Under the root: the trading and leverage leaves, and the holding node that contains active
    // and benchmark holding returns.
    root_children.append(leaf("交易收益", period.trading_return));
    root_children.append(leaf("杠杆收益", period.p_leverage_return));
    root_children.append(node(py::str("持仓收益"), period.p_holding_return, holding_children));

    py::list tree;
    // The tree is a list with one root node whose value is the portfolio's period return.
    tree.append(node(py::str("总收益"), period.p_return, root_children));
    return tree;
}

// Both sides on common category and date axes.
py::tuple aligned_panels(py::handle p_weights, py::handle p_returns, py::handle b_weights,
                         py::handle b_returns) {
    // The aligned panels are turned back into DataFrames on the common axes, because the
    // decomposition is called through the module's Python-level attribute.
    kestrum::analysis::AlignedSectorPanels aligned =
        kestrum::analysis::align_sector_panels(p_weights, p_returns, b_weights, b_returns);
    auto frame = [&](core::Panel& panel) {
        return bridge::make_frame(std::move(panel), aligned.dates, aligned.sectors);
    };
    return py::make_tuple(frame(aligned.p_weights), frame(aligned.p_returns), frame(aligned.b_weights),
                          frame(aligned.b_returns));
}

py::object dastrel_by_category_of_assets(py::object shift_daily_weights, py::object daily_returns,
                                         py::object b_type, py::object b_detail, py::object p_daily_returns,
                                         py::object b_daily_returns, py::object concerned_dates,
                                         py::object leverage_ratio) {
    bridge::require_str(b_type, "b_type");
    // Both sides are classified on concerned_dates; in each tuple, item 0 is the weights and item
    // 1 is the returns.
    py::tuple portfolio = global("classify_by_asset_type")(shift_daily_weights, daily_returns, concerned_dates);
    py::tuple benchmark = global("get_benchmark_category_weight_and_rtn")(b_type, b_detail, concerned_dates);
    py::tuple panels = aligned_panels(portfolio[0], portfolio[1], benchmark[0], benchmark[1]);
    return global("_returns_decomposition_by_categories_of_assets")(
        panels[0], panels[1], panels[2], panels[3], p_daily_returns, b_daily_returns, leverage_ratio);
}

py::object dastrel_analysis(py::object daily_weights, py::object daily_returns, py::object benchmark_info,
                            py::object leverate_ratio, py::object special_assets_return) {
    // Looked up on every call: the performance module is not loaded with this one.
    py::object get_velmora_from_context =
        py::module_::import("kestrum.analysis.velmora").attr("get_velmora_from_context");
    py::object p_perf = get_velmora_from_context(daily_weights, benchmark_info, daily_returns,
                                                 special_assets_return, leverate_ratio);
    // Read one by one: the benchmark's daily return is computed on its first read.
    py::object weights = p_perf.attr("shifted_asset_weight");
    py::object holding_returns = p_perf.attr("asset_holding_return");
    py::object b_type = p_perf.attr("benchmark_type");
    py::object b_detail = p_perf.attr("benchmark_detail");
    py::object p_daily_returns = p_perf.attr("portfolio_daily_return");
    py::object b_daily_returns = p_perf.attr("benchmark_daily_return");
    py::object dates = p_perf.attr("dates");
    py::object leverage_ratio = p_perf.attr("shifted_leverage_ratio");
    // The leverage ratio is passed by keyword, matching the decomposition chain's optional last
    // parameter.
    return global("dastrel_by_category_of_assets")(weights, holding_returns, b_type, b_detail, p_daily_returns,
                                                   b_daily_returns, dates, "leverage_ratio"_a = leverage_ratio);
}

constexpr const char* kModuleDoc = "收益分解: 按资产类别把组合收益分解为交易、杠杆、持仓收益及各类别的配置与选择收益";

constexpr const char* kBenchmarkCategoryDoc = R"(基准在各资产类别上的权重与日收益率

:param benchmark_type: 基准类型 (BenchmarkType)
:param benchmark_detail: 基准详情: 指数代码、收益率代码、{指数代码: 权重} 或现金日收益率
:param dates: 分析日期
:return: (weights, returns), 行为日期, 列为资产类别中文名
)";

constexpr const char* kByCategoryDoc = R"(按资产类别分解组合收益

:param shift_daily_weights: 移至收益日的持仓权重
:param daily_returns: 各持仓当日收益率
:param b_type: 基准类型
:param b_detail: 基准详情
:param p_daily_returns: 组合日收益率
:param b_daily_returns: 基准日收益率
:param concerned_dates: 分析日期
:param leverage_ratio: 杠杆率: None、数值或按日期的 Series
:return: 收益分解树 [{"factor": ..., "value": ..., "children": [...]}]
)";

constexpr const char* kDecompositionDoc = R"(由对齐后的各类别权重与收益率计算收益分解树

当某日组合权重之和小于 1 (例如只传入了部分持仓) 时, 日持仓收益只覆盖这些持仓,
未传入持仓的收益计入交易收益。

:param p_category_weights: 组合各类别权重 (含杠杆)
:param p_category_returns: 组合各类别收益率
:param b_category_weights: 基准各类别权重
:param b_category_returns: 基准各类别收益率
:param p_daily_returns: 组合日收益率
:param b_daily_returns: 基准日收益率
:param leverage_ratio: 杠杆率: None、数值或按日期的 Series
:return: 收益分解树
)";

constexpr const char* kAnalysisDoc = R"(收益分解

:param daily_weights: 组合每日持仓权重
:param daily_returns: 组合日收益率, 为 None 时由持仓计算
:param benchmark_info: 基准信息 {"type": ..., "detail": ..., "name": ...}
:param leverate_ratio: 杠杆率: None、数值或按日期的 Series
:param special_assets_return: 特殊资产收益
:return: 收益分解树 [{"factor": "总收益", "value": ..., "children": [...]}]
)";

}  // namespace

// setup is declared first, so it is destroyed last, after every m.def below; its destructor
// installs the text signatures only when the init finishes without an error.
PYBIND11_MODULE(dastrel, m) {
    const analysis::ModuleSetup setup(m);
    m.doc() = kModuleDoc;

    // The imports become module attributes, which the functions read through global when they are
    // called.
    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "np", "numpy");
    analysis::import_from(m, "kestrum.analysis.linking", {"linking_coef"});
    analysis::import_from(m, "kestrum.const", {"AssetType", "BenchmarkType"});
    analysis::import_from(m, "kestrum.analysis.classification", {"classify_by_asset_type"});
    analysis::import_from(m, "kestrum.analysis.benchmark", {"get_index_holding_return", "get_yield_daily_returns"});
    analysis::import_from(m, "kestrum.marketdata.instruments_data", {"maybe_bond_index"});
    analysis::import_from(m, "kestrum.analysis.tirvesh", {"bhb_attribution"});

    // Exposes core::kMissing as NaN, which the decomposition reads for a category that has no
    // selection value.
    m.attr("NaN") = py::float_(core::kMissing);
    m.def("get_benchmark_category_weight_and_rtn", &get_benchmark_category_weight_and_rtn,
          py::arg("benchmark_type"), py::arg("benchmark_detail"), py::arg("dates"), kBenchmarkCategoryDoc);
    m.def("dastrel_by_category_of_assets", &dastrel_by_category_of_assets, py::arg("shift_daily_weights"),
          py::arg("daily_returns"), py::arg("b_type"), py::arg("b_detail"), py::arg("p_daily_returns"),
          py::arg("b_daily_returns"), py::arg("concerned_dates"), py::arg("leverage_ratio") = py::none(),
          kByCategoryDoc);
    // Registered under a private name; dastrel_by_category_of_assets reaches it through the module
    // attribute.
    m.def("_returns_decomposition_by_categories_of_assets", &returns_decomposition,
          py::arg("p_category_weights"), py::arg("p_category_returns"), py::arg("b_category_weights"),
          py::arg("b_category_returns"), py::arg("p_daily_returns"), py::arg("b_daily_returns"),
          py::arg("leverage_ratio"), kDecompositionDoc);
    m.def("dastrel_analysis", &dastrel_analysis, py::arg("daily_weights"), py::arg("daily_returns"),
          py::arg("benchmark_info"), py::arg("leverate_ratio") = py::none(),
          py::arg("special_assets_return") = py::none(), kAnalysisDoc);
}
