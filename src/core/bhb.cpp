/*
 * Computes BHB allocation and selection effects per date and category, with each side's return
 * scaled by that date's linking coefficient. bhb_allocation and bhb_selection build full daily
 * panels. bhb_period_effects computes the same cell formulas in one pass and sums them per
 * category, carrying weights forward and averaging them, so no daily panel is built. The period
 * kernel reads either layout, and optionally a reordering of categories, through a template chosen
 * once per call.
 */
#include "core/bhb.hpp"

#include <cmath>

#include "core/checks.hpp"

namespace kestrum::core {

// Every shape is taken from p_weights; the other panels must match it and b_linking needs one
// value per row (date). Example: wp 0.6, wb 0.5, rb 0.01, kb 1 gives (0.6 - 0.5) * 0.01 = 0.001.
Panel bhb_allocation(PanelView p_weights, PanelView b_weights, PanelView b_returns,
                     std::span<const double> b_linking) {
    const std::size_t rows = p_weights.rows, cols = p_weights.cols;
    require_shape("b_weights", b_weights, rows, cols);
    require_shape("b_returns", b_returns, rows, cols);
    require_length("b_linking", b_linking.size(), rows);
    Panel out(rows, cols);
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t t = 0; t < rows; ++t) {
            out(t, j) = (p_weights(t, j) - b_weights(t, j)) * (b_returns(t, j) * b_linking[t]);
        }
    }
    return out;
}

// Example: wp 0.6, rp 0.02, rb 0.01 and both links 1 give 0.6 * (0.02 - 0.01) = 0.006. A NaN in
// any input cell makes that cell NaN.
Panel bhb_selection(PanelView p_weights, PanelView p_returns, PanelView b_returns,
                    std::span<const double> p_linking, std::span<const double> b_linking) {
    const std::size_t rows = p_weights.rows, cols = p_weights.cols;
    require_shape("p_returns", p_returns, rows, cols);
    require_shape("b_returns", b_returns, rows, cols);
    require_length("p_linking", p_linking.size(), rows);
    require_length("b_linking", b_linking.size(), rows);
    Panel out(rows, cols);
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t t = 0; t < rows; ++t) {
            out(t, j) = p_weights(t, j) *
                        (p_returns(t, j) * p_linking[t] - b_returns(t, j) * b_linking[t]);
        }
    }
    return out;
}

namespace {

// Date by date, so that either layout is read in the order it is stored; each category's sums
// still add its cells in date order, as the per-column kernels do.
template <bool ByRecord, bool Reordered>
void accumulate_period(PanelView wp, PanelView rp, PanelView wb, PanelView rb, std::span<const double> kp,
                       std::span<const double> kb, std::span<const std::size_t> at, BhbPeriodEffects& out) {
    // Both link spans were checked to have one value per date, so kp's length is the date count in
    // either layout.
    const std::size_t dates = kp.size(), categories = out.allocation.size();
    // ByRecord swaps the indices, so view columns are dates. Reordered reads result category j
    // from view category at[j].
    auto cell = [at](PanelView view, std::size_t t, std::size_t j) {
        const std::size_t c = Reordered ? at[j] : j;
        return ByRecord ? view(c, t) : view(t, c);
    };
    // A NaN weight yields the last known weight of that category and side, starting from 0. A
    // known weight replaces the last one.
    auto carried = [](double weight, double& last) { return std::isnan(weight) ? last : (last = weight); };
    std::vector<double> p_last(categories, 0.0), b_last(categories, 0.0);
    std::vector<double> p_sums(categories, 0.0), b_sums(categories, 0.0);
    for (std::size_t t = 0; t < dates; ++t) {
        for (std::size_t j = 0; j < categories; ++j) {
            const double p_weight = carried(cell(wp, t, j), p_last[j]);
            const double b_weight = carried(cell(wb, t, j), b_last[j]);
            const double b_linked = cell(rb, t, j) * kb[t];
            const double allocation = (p_weight - b_weight) * b_linked;
            const double selection = p_weight * (cell(rp, t, j) * kp[t] - b_linked);
            // A NaN effect, e.g. from a missing return, adds nothing. A category whose effects are
            // all missing therefore sums to 0.
            if (!std::isnan(allocation)) out.allocation[j] += allocation;
            if (!std::isnan(selection)) out.selection[j] += selection;
            // Carried weights are never NaN, so every date adds to the means.
            p_sums[j] += p_weight;
            b_sums[j] += b_weight;
        }
    }
    // With no dates the means stay at kMissing rather than dividing 0 by 0.
    if (dates == 0) return;
    for (std::size_t j = 0; j < categories; ++j) {
        out.p_weight_means[j] = p_sums[j] / static_cast<double>(dates);
        out.b_weight_means[j] = b_sums[j] / static_cast<double>(dates);
    }
}

}  // namespace

BhbPeriodEffects bhb_period_effects(PanelView p_weights, PanelView p_returns, PanelView b_weights,
                                    PanelView b_returns, std::span<const double> p_linking,
                                    std::span<const double> b_linking, bool by_record,
                                    std::span<const std::int64_t> category_at) {
    const std::size_t rows = p_weights.rows, cols = p_weights.cols;
    require_shape("p_returns", p_returns, rows, cols);
    require_shape("b_weights", b_weights, rows, cols);
    require_shape("b_returns", b_returns, rows, cols);
    // In the by-record layout a view is categories x dates, so its columns count the dates.
    const std::size_t dates = by_record ? cols : rows, held = by_record ? rows : cols;
    require_length("p_linking", p_linking.size(), dates);
    require_length("b_linking", b_linking.size(), dates);
    const std::size_t categories = category_at.empty() ? held : category_at.size();
    std::vector<std::size_t> at(categories);
    for (std::size_t j = 0; j < categories; ++j) {
        if (category_at.empty()) {
            at[j] = j;
        } else {
            // Each code is checked against the view's category count before it is used as an
            // index.
            require_code("category_at", category_at[j], held);
            at[j] = static_cast<std::size_t>(category_at[j]);
        }
    }
    // Effects start at 0 so they can be summed into. Means start missing, which is what an empty
    // period returns.
    BhbPeriodEffects out{std::vector<double>(categories, 0.0), std::vector<double>(categories, 0.0),
                         std::vector<double>(categories, kMissing), std::vector<double>(categories, kMissing)};
    const bool reordered = !category_at.empty();
    // Four instantiations settle layout and reordering at compile time instead of on every cell.
    if (by_record && reordered) {
        accumulate_period<true, true>(p_weights, p_returns, b_weights, b_returns, p_linking, b_linking, at, out);
    } else if (by_record) {
        accumulate_period<true, false>(p_weights, p_returns, b_weights, b_returns, p_linking, b_linking, at, out);
    } else if (reordered) {
        accumulate_period<false, true>(p_weights, p_returns, b_weights, b_returns, p_linking, b_linking, at, out);
    } else {
        accumulate_period<false, false>(p_weights, p_returns, b_weights, b_returns, p_linking, b_linking, at, out);
    }
    return out;
}

}  // namespace kestrum::core
