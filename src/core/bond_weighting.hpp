#pragma once

// Holdings applied to per-bond daily values: weighted rows, their sums per date, the weights and
// weight-averaged spread returns of sector-rating buckets, and period sums by linking coefficient.
// Every table comes as rows of a join: a row's date code and its row in each joined table (-1 for
// none), so that a value a table lacks is missing (NaN) as after a pandas outer join.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/panel.hpp"

namespace kestrum::core {

// The compensated sum pandas' grouped sum keeps: missing values are skipped, an infinite value
// stays infinite, and a group without a value sums to 0.
class CompensatedSum {
public:
    // Inline: it runs once per cell of the weighted tables.
    void add(double value) {
        if (std::isnan(value)) return;
        const double y = value - compensation_;
        const double t = sum_ + y;
        compensation_ = t - sum_ - y;
        // An infinite value leaves a compensation that is not a number; the sum stays infinite.
        if (std::isnan(compensation_)) compensation_ = 0.0;
        sum_ = t;
    }
    double value() const { return sum_; }

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
};

// values(row[i], k) * weight[i] for each joined row i and column k; 0.0 where missing (no row,
// a missing weight or value, or a product that is not a number).
Panel weighted_rows(std::span<const std::int64_t> row, std::span<const double> weight, PanelView values);

// Per date code and column: the sum over the joined rows of that date of values(row[i], k) *
// weight[i], missing products skipped.
Panel weighted_date_sums(std::span<const std::int64_t> date, std::span<const std::int64_t> row,
                         std::span<const double> weight, PanelView values, std::size_t n_dates);

struct BucketTables {
    Panel weights;         // n_dates x buckets: W(t, k) = sum of E(b, t, k) * w(b, t)
    Panel spread_returns;  // n_dates x buckets: sum of E(b, t, k) * w(b, t) / W(t, k) * s(b, t)
};

// Bucket weights and spread returns from exposure rows (one row per bond and date, one column per
// bucket, 1.0 in the bond's own bucket), weights and spread returns of the same joined rows.
// Shares of a bucket without weight on a date are not numbers and add nothing.
BucketTables bucket_tables(std::span<const std::int64_t> date, std::span<const std::int64_t> exposure_row,
                           std::span<const double> weight, std::span<const double> spread, PanelView exposures,
                           std::size_t n_dates);

// The sector-rating bucket of each row, numbered in order of first appearance: row i pairs
// sector[i] with rating[i], codes in [0, n_sectors) and [0, n_ratings).
struct BucketCodes {
    std::vector<std::int64_t> bucket;    // per row
    std::vector<std::size_t> first_row;  // per bucket: the row it first appears on
};
BucketCodes bucket_codes(std::span<const std::int64_t> sector, std::span<const std::int64_t> rating,
                         std::size_t n_sectors, std::size_t n_ratings);

// One row per code and one column per bucket: 1.0 in the row's own bucket, 0.0 elsewhere.
Panel one_hot(std::span<const std::int64_t> codes, std::size_t n_buckets);

// Per group code (a bond) and column: the sum of values(i, k) * coefficients[link[i]] over the rows
// of a group (group[i] >= 0) whose date has a coefficient (link[i] >= 0); other rows are left out.
Panel linked_sums(std::span<const std::int64_t> group, std::span<const std::int64_t> link,
                  std::span<const double> coefficients, PanelView values, std::size_t n_groups);

}  // namespace kestrum::core
