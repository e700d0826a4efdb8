#include "core/bond_weighting.hpp"

#include <cmath>
#include <stdexcept>

namespace kestrum::core {

namespace {

void require_equal(std::size_t a, std::size_t b) {
    if (a != b) throw std::invalid_argument("joined row columns differ in length");
}

double cell(PanelView values, std::int64_t row, std::size_t col) {
    if (row < 0) return kMissing;
    if (static_cast<std::size_t>(row) >= values.rows) throw std::out_of_range("joined row outside its table");
    return values(static_cast<std::size_t>(row), col);
}

std::size_t date_slot(std::int32_t date, std::size_t n_dates) {
    if (date < 0 || static_cast<std::size_t>(date) >= n_dates) throw std::out_of_range("date code outside its axis");
    return static_cast<std::size_t>(date);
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
    require_equal(row.size(), weight.size());
    Panel out(row.size(), values.cols);
    for (std::size_t k = 0; k < values.cols; ++k) {
        std::span<double> column = out.column(k);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const double product = cell(values, row[i], k) * weight[i];
            column[i] = std::isnan(product) ? 0.0 : product;
        }
    }
    return out;
}

Panel weighted_date_sums(std::span<const std::int32_t> date, std::span<const std::int64_t> row,
                         std::span<const double> weight, PanelView values, std::size_t n_dates) {
    require_equal(date.size(), row.size());
    require_equal(date.size(), weight.size());
    Panel out(n_dates, values.cols);
    std::vector<CompensatedSum> sums(n_dates);
    for (std::size_t k = 0; k < values.cols; ++k) {
        sums.assign(n_dates, CompensatedSum{});
        for (std::size_t i = 0; i < date.size(); ++i) {
            sums[date_slot(date[i], n_dates)].add(cell(values, row[i], k) * weight[i]);
        }
        for (std::size_t t = 0; t < n_dates; ++t) out(t, k) = sums[t].value();
    }
    return out;
}

BucketTables bucket_tables(std::span<const std::int32_t> date, std::span<const std::int64_t> exposure_row,
                           std::span<const double> weight, std::span<const double> spread, PanelView exposures,
                           std::size_t n_dates) {
    require_equal(date.size(), exposure_row.size());
    require_equal(date.size(), weight.size());
    require_equal(date.size(), spread.size());
    BucketTables out{Panel(n_dates, exposures.cols), Panel(n_dates, exposures.cols)};
    std::vector<CompensatedSum> sums(n_dates);
    for (std::size_t k = 0; k < exposures.cols; ++k) {
        sums.assign(n_dates, CompensatedSum{});
        for (std::size_t i = 0; i < date.size(); ++i) {
            sums[date_slot(date[i], n_dates)].add(cell(exposures, exposure_row[i], k) * weight[i]);
        }
        for (std::size_t t = 0; t < n_dates; ++t) out.weights(t, k) = sums[t].value();
        sums.assign(n_dates, CompensatedSum{});
        for (std::size_t i = 0; i < date.size(); ++i) {
            const std::size_t t = static_cast<std::size_t>(date[i]);
            const double share = cell(exposures, exposure_row[i], k) * weight[i] / out.weights(t, k);
            sums[t].add(share * spread[i]);
        }
        for (std::size_t t = 0; t < n_dates; ++t) out.spread_returns(t, k) = sums[t].value();
    }
    return out;
}

Panel linked_sums(std::span<const std::int32_t> group, std::span<const std::int32_t> link,
                  std::span<const double> coefficients, PanelView values, std::size_t n_groups) {
    require_equal(group.size(), link.size());
    require_equal(group.size(), values.rows);
    Panel out(n_groups, values.cols);
    for (std::size_t k = 0; k < values.cols; ++k) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (link[i] < 0) continue;
            if (group[i] < 0 || static_cast<std::size_t>(group[i]) >= n_groups ||
                static_cast<std::size_t>(link[i]) >= coefficients.size()) {
                throw std::out_of_range("group or link code outside its axis");
            }
            out(static_cast<std::size_t>(group[i]), k) += values(i, k) * coefficients[static_cast<std::size_t>(link[i])];
        }
    }
    return out;
}

}  // namespace kestrum::core
