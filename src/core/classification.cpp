/*
 * Aggregates holdings into date-by-label panels of summed weight and summed weight times return.
 * label_sums flattens each (date, label) pair into one cell code and passes the rows to
 * group_sums. exposure_sums instead spreads each holding over every label through a column of
 * multipliers. weighted_average divides the two panels cell by cell, and merge_weighted folds a
 * second weight and return series into the first in place.
 */
#include "core/classification.hpp"

#include <cmath>
#include <utility>

#include "core/checks.hpp"
#include "core/grouping.hpp"

namespace kestrum::core {

namespace {

// A NaN term is dropped rather than turning the sum into NaN, so a missing multiplier or return
// leaves the cell unchanged.
void accumulate(double& sum, double value) {
    if (!std::isnan(value)) sum += value;
}

}  // namespace

WeightedSums label_sums(std::span<const std::int64_t> dates, std::span<const std::int64_t> labels,
                        std::span<const double> weights, std::span<const double> returns,
                        std::size_t n_dates, std::size_t n_labels) {
    require_length("labels", labels.size(), dates.size());
    require_length("weights", weights.size(), dates.size());
    require_length("returns", returns.size(), dates.size());
    // Each (date, label) pair is one group: the flat position of its cell in the panels.
    std::vector<std::int64_t> cells(dates.size());
    const auto n_rows = static_cast<std::int64_t>(n_dates);
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const std::int64_t d = dates[i], l = labels[i];
        require_code_or_none("dates", d, n_dates);
        require_code_or_none("labels", l, n_labels);
        // l * n_dates + d is the column-major position of cell (d, l), the layout from_columns
        // reads. With 3 dates, date 1 and label 2 give 2*3+1 = 7. A negative code on either side
        // yields -1, which puts the row in no cell.
        cells[i] = d < 0 || l < 0 ? -1 : l * n_rows + d;
    }
    GroupSums sums = group_sums(cells, weights, returns, n_dates * n_labels);
    return {Panel::from_columns(n_dates, n_labels, std::move(sums.weights)),
            Panel::from_columns(n_dates, n_labels, std::move(sums.products))};
}

WeightedSums exposure_sums(std::span<const std::int64_t> dates, std::span<const std::int64_t> rows,
                           PanelView exposure, std::span<const double> weights,
                           std::span<const double> returns, std::size_t n_dates) {
    // An empty rows is accepted at any length. Holding i then reads exposure column i, checked
    // against exposure.cols below.
    if (!rows.empty()) require_length("rows", rows.size(), dates.size());
    require_length("weights", weights.size(), dates.size());
    require_length("returns", returns.size(), dates.size());
    // Exposure is laid out labels by table rows, so its row count is the label count k, and each
    // output panel is n_dates by k.
    const std::size_t k = exposure.rows;
    WeightedSums sums{Panel(n_dates, k), Panel(n_dates, k)};
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const std::int64_t d = dates[i];
        const std::int64_t e = rows.empty() ? static_cast<std::int64_t>(i) : rows[i];
        require_code_or_none("dates", d, n_dates);
        require_code_or_none("exposure rows", e, exposure.cols);
        if (d < 0 || e < 0) continue;
        const auto date = static_cast<std::size_t>(d), row = static_cast<std::size_t>(e);
        // When the return is missing, wr is NaN. accumulate then skips only the return term while
        // x*w still adds to the weight.
        const double w = weights[i], wr = weights[i] * returns[i];
        for (std::size_t j = 0; j < k; ++j) {
            const double x = exposure(j, row);
            accumulate(sums.weight(date, j), x * w);
            accumulate(sums.weighted_return(date, j), x * wr);
        }
    }
    return sums;
}

Panel weighted_average(const WeightedSums& sums) {
    // The two panels are divided position by position, so they must share a shape.
    require_shape("weighted_return", sums.weighted_return.view(), sums.weight.rows, sums.weight.cols);
    Panel average(sums.weight.rows, sums.weight.cols);
    for (std::size_t i = 0; i < average.values.size(); ++i) {
        average.values[i] = sums.weighted_return.values[i] / sums.weight.values[i];
    }
    return average;
}

void merge_weighted(std::span<double> weight, std::span<double> ret,
                    std::span<const double> other_weight, std::span<const double> other_return) {
    require_length("ret", ret.size(), weight.size());
    require_length("other_weight", other_weight.size(), weight.size());
    require_length("other_return", other_return.size(), weight.size());
    for (std::size_t t = 0; t < weight.size(); ++t) {
        // The product is zeroed rather than the return alone. A missing return with a real weight
        // still adds its weight, e.g. 0.2 and 0.03 against a missing side give 0.006/0.2.
        const double w1 = zero_if_missing(weight[t]), w2 = zero_if_missing(other_weight[t]);
        const double p1 = zero_if_missing(weight[t] * ret[t]);
        const double p2 = zero_if_missing(other_weight[t] * other_return[t]);
        // With both sides missing this is 0/0, a NaN return over a zero weight.
        ret[t] = (p1 + p2) / (w1 + w2);
        // Written after ret, because the product for ret reads the original weight[t].
        weight[t] = w1 + w2;
    }
}

}  // namespace kestrum::core
