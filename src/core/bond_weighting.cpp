#include "core/bond_weighting.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "core/checks.hpp"
#include "core/grouping.hpp"

namespace kestrum::core {

namespace {

// Cell (row, col) of a joined table, missing where the join found no row.
double cell(PanelView values, std::int64_t row, std::size_t col) {
    return row < 0 ? kMissing : values(static_cast<std::size_t>(row), col);
}

}  // namespace

void CompensatedSum::add(double value) {
    if (std::isnan(value)) return;
    const double y = value - compensation_;
    const double t = sum_ + y;
    compensation_ = t - sum_ - y;
    // An infinite value leaves a compensation that is not a number; the sum stays infinite.
    if (std::isnan(compensation_)) compensation_ = 0.0;
    sum_ = t;
}

Panel weighted_rows(std::span<const std::int64_t> row, std::span<const double> weight, PanelView values) {
    require_length("weight", weight.size(), row.size());
    require_codes_or_none("row", row, values.rows);
    Panel out(row.size(), values.cols);
    for (std::size_t k = 0; k < values.cols; ++k) {
        std::span<double> column = out.column(k);
        for (std::size_t i = 0; i < row.size(); ++i) column[i] = zero_if_missing(cell(values, row[i], k) * weight[i]);
    }
    return out;
}

Panel weighted_date_sums(std::span<const std::int64_t> date, std::span<const std::int64_t> row,
                         std::span<const double> weight, PanelView values, std::size_t n_dates) {
    require_length("row", row.size(), date.size());
    require_length("weight", weight.size(), date.size());
    require_codes("date", date, n_dates);
    require_codes_or_none("row", row, values.rows);
    Panel out(n_dates, values.cols);
    std::vector<CompensatedSum> sums(n_dates);
    for (std::size_t k = 0; k < values.cols; ++k) {
        sums.assign(n_dates, CompensatedSum{});
        for (std::size_t i = 0; i < date.size(); ++i) {
            sums[static_cast<std::size_t>(date[i])].add(cell(values, row[i], k) * weight[i]);
        }
        for (std::size_t t = 0; t < n_dates; ++t) out(t, k) = sums[t].value();
    }
    return out;
}

BucketTables bucket_tables(std::span<const std::int64_t> date, std::span<const std::int64_t> exposure_row,
                           std::span<const double> weight, std::span<const double> spread, PanelView exposures,
                           std::size_t n_dates) {
    require_length("exposure_row", exposure_row.size(), date.size());
    require_length("weight", weight.size(), date.size());
    require_length("spread", spread.size(), date.size());
    require_codes("date", date, n_dates);
    require_codes_or_none("exposure_row", exposure_row, exposures.rows);
    // Bucket by bucket down the joined rows; a slot is a bucket's cell of the dates-by-buckets tables.
    const auto rows = [&](auto visit) {
        for (std::size_t k = 0; k < exposures.cols; ++k) {
            for (std::size_t i = 0; i < date.size(); ++i) {
                visit(k * n_dates + static_cast<std::size_t>(date[i]), cell(exposures, exposure_row[i], k) * weight[i],
                      std::array{spread[i]});
            }
        }
    };
    BucketSums<1> sums = bucket_sums<CompensatedSum, 1>(n_dates * exposures.cols, rows);
    return {Panel::from_columns(n_dates, exposures.cols, std::move(sums.weights)),
            Panel::from_columns(n_dates, exposures.cols, std::move(sums.averages[0]))};
}

Panel linked_sums(std::span<const std::int64_t> group, std::span<const std::int64_t> link,
                  std::span<const double> coefficients, PanelView values, std::size_t n_groups) {
    require_length("link", link.size(), group.size());
    require_rows("values", values, group.size());
    require_codes_or_none("group", group, n_groups);
    require_codes_or_none("link", link, coefficients.size());
    Panel out(n_groups, values.cols);
    for (std::size_t k = 0; k < values.cols; ++k) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (group[i] < 0 || link[i] < 0) continue;
            out(static_cast<std::size_t>(group[i]), k) += values(i, k) * coefficients[static_cast<std::size_t>(link[i])];
        }
    }
    return out;
}

}  // namespace kestrum::core
