#include "core/classification.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/checks.hpp"
#include "core/panel.hpp"

namespace kestrum::core {

namespace {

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
    WeightedSums sums{Panel(n_dates, n_labels), Panel(n_dates, n_labels)};
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const std::int64_t d = dates[i], l = labels[i];
        require_code_or_none("dates", d, n_dates);
        require_code_or_none("labels", l, n_labels);
        if (d < 0 || l < 0) continue;
        const auto row = static_cast<std::size_t>(d), col = static_cast<std::size_t>(l);
        accumulate(sums.weight(row, col), weights[i]);
        accumulate(sums.weighted_return(row, col), weights[i] * returns[i]);
    }
    return sums;
}

WeightedSums exposure_sums(std::span<const std::int64_t> dates, std::span<const std::int64_t> rows,
                           PanelView exposure, std::span<const double> weights,
                           std::span<const double> returns, std::size_t n_dates) {
    if (!rows.empty()) require_length("rows", rows.size(), dates.size());
    require_length("weights", weights.size(), dates.size());
    require_length("returns", returns.size(), dates.size());
    const std::size_t k = exposure.rows;
    WeightedSums sums{Panel(n_dates, k), Panel(n_dates, k)};
    for (std::size_t i = 0; i < dates.size(); ++i) {
        const std::int64_t d = dates[i];
        const std::int64_t e = rows.empty() ? static_cast<std::int64_t>(i) : rows[i];
        require_code_or_none("dates", d, n_dates);
        require_code_or_none("exposure rows", e, exposure.cols);
        if (d < 0 || e < 0) continue;
        const auto date = static_cast<std::size_t>(d), row = static_cast<std::size_t>(e);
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
    auto zero_if_missing = [](double x) { return std::isnan(x) ? 0.0 : x; };
    for (std::size_t t = 0; t < weight.size(); ++t) {
        const double w1 = zero_if_missing(weight[t]), w2 = zero_if_missing(other_weight[t]);
        const double p1 = zero_if_missing(weight[t] * ret[t]);
        const double p2 = zero_if_missing(other_weight[t] * other_return[t]);
        ret[t] = (p1 + p2) / (w1 + w2);
        weight[t] = w1 + w2;
    }
}

Panel gather_rows(PanelView source, std::span<const std::int64_t> rows, double fill) {
    for (const std::int64_t row : rows) require_code_or_none("rows", row, source.rows);
    Panel out(rows.size(), source.cols, fill);
    for (std::size_t j = 0; j < source.cols; ++j) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] >= 0) out(i, j) = source(static_cast<std::size_t>(rows[i]), j);
        }
    }
    return out;
}

void fill_missing(Panel& panel, double value) {
    for (double& x : panel.values) {
        if (std::isnan(x)) x = value;
    }
}

Panel gather_columns(PanelView source, std::span<const std::int64_t> columns, double fill) {
    Panel out(source.rows, columns.size(), fill);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        require_code_or_none("columns", columns[i], source.cols);
        if (columns[i] < 0) continue;
        const auto from = source.column(static_cast<std::size_t>(columns[i]));
        std::copy(from.begin(), from.end(), out.column(i).begin());
    }
    return out;
}

void forward_fill_by_group(Panel& panel, std::span<const std::int64_t> groups, std::size_t n_groups) {
    require_length("groups", groups.size(), panel.cols);
    Panel last(panel.rows, n_groups, kMissing);
    for (std::size_t i = 0; i < panel.cols; ++i) {
        require_code_or_none("groups", groups[i], n_groups);
        if (groups[i] < 0) continue;
        auto seen = last.column(static_cast<std::size_t>(groups[i]));
        auto cells = panel.column(i);
        for (std::size_t j = 0; j < panel.rows; ++j) {
            if (std::isnan(cells[j])) cells[j] = seen[j];
            else seen[j] = cells[j];
        }
    }
}

void forward_fill_rows(std::span<std::int64_t> rows, std::span<const std::int64_t> groups,
                       std::size_t n_groups) {
    require_length("groups", groups.size(), rows.size());
    std::vector<std::int64_t> last(n_groups, -1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        require_code_or_none("groups", groups[i], n_groups);
        if (groups[i] < 0) continue;
        std::int64_t& seen = last[static_cast<std::size_t>(groups[i])];
        if (rows[i] < 0) rows[i] = seen;
        else seen = rows[i];
    }
}

std::vector<std::size_t> first_occurrences(std::span<const std::int64_t> keys) {
    std::vector<std::size_t> positions;
    std::unordered_set<std::int64_t> seen;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] >= 0 && seen.insert(keys[i]).second) positions.push_back(i);
    }
    return positions;
}

KeyMatch match_pairs(std::span<const std::int64_t> table_first, std::span<const std::int64_t> table_second,
                     std::span<const std::int64_t> query_first, std::span<const std::int64_t> query_second) {
    require_length("table_second", table_second.size(), table_first.size());
    require_length("query_second", query_second.size(), query_first.size());
    std::int64_t width = 1;
    for (const std::int64_t c : table_second) width = std::max(width, c + 1);
    auto key = [width](std::int64_t a, std::int64_t b) { return a * width + b; };

    KeyMatch match;
    std::unordered_map<std::int64_t, std::int64_t> row_of;
    row_of.reserve(table_first.size());
    for (std::size_t i = 0; i < table_first.size(); ++i) {
        if (table_first[i] < 0 || table_second[i] < 0) continue;
        if (!row_of.emplace(key(table_first[i], table_second[i]), static_cast<std::int64_t>(i)).second) {
            match.duplicate = true;
        }
    }
    match.rows.assign(query_first.size(), -1);
    for (std::size_t i = 0; i < query_first.size(); ++i) {
        if (query_first[i] < 0 || query_second[i] < 0 || query_second[i] >= width) continue;
        if (auto found = row_of.find(key(query_first[i], query_second[i])); found != row_of.end()) {
            match.rows[i] = found->second;
        }
    }
    return match;
}

}  // namespace kestrum::core
