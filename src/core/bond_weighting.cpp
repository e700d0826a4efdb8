/*
 * Applies holding weights to rows of joined tables, where a row index of -1 marks a table that had
 * no row, and then reduces the products per row, per date, per date and bucket, or per group
 * through linking coefficients. Each function checks its span lengths and codes before reading
 * anything, then works one column at a time, so each output column is built from one input column.
 * The per-date sums go through CompensatedSum, which skips NaN products. bucket_codes numbers
 * sector-rating pairs in order of first appearance, and one_hot turns those codes into rows of the
 * layout that bucket_tables reads as exposures.
 */
#include "core/bond_weighting.hpp"

#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/checks.hpp"
#include "core/grouping.hpp"

namespace kestrum::core {

namespace {

// Cell (row, col) of a joined table, missing where the join found no row.
double cell(PanelView values, std::int64_t row, std::size_t col) {
    // A negative row is the join's no-match marker and yields kMissing, so its product with a
    // weight is NaN; the callers then either zero that product or skip it.
    return row < 0 ? kMissing : values(static_cast<std::size_t>(row), col);
}

}  // namespace

Panel weighted_rows(std::span<const std::int64_t> row, std::span<const double> weight, PanelView values) {
    require_length("weight", weight.size(), row.size());
    // values only bounds the row codes here, with -1 allowed; the output has one row per joined
    // row, not per row of values.
    require_codes_or_none("row", row, values.rows);
    Panel out(row.size(), values.cols);
    for (std::size_t k = 0; k < values.cols; ++k) {
        std::span<double> column = out.column(k);
        // Any NaN product becomes 0.0, whether it comes from an unmatched row, a missing value or
        // a missing weight; for example, row -1 with weight 0.5 gives 0.0.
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
        // The accumulators are reused across columns; without this reset, column k would add onto
        // the totals of column k-1.
        sums.assign(n_dates, CompensatedSum{});
        for (std::size_t i = 0; i < date.size(); ++i) {
            // The date code indexes the accumulator directly, so a date with no joined rows keeps
            // the empty sum, 0.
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
    // averages[0] holds the single averaged quantity, the spread, so it becomes the spread-return
    // table.
    BucketSums<1> sums = bucket_sums<CompensatedSum, 1>(n_dates * exposures.cols, rows);
    return {Panel::from_columns(n_dates, exposures.cols, std::move(sums.weights)),
            Panel::from_columns(n_dates, exposures.cols, std::move(sums.averages[0]))};
}

BucketCodes bucket_codes(std::span<const std::int64_t> sector, std::span<const std::int64_t> rating,
                         std::size_t n_sectors, std::size_t n_ratings) {
    require_length("rating", rating.size(), sector.size());
    require_codes("sector", sector, n_sectors);
    require_codes("rating", rating, n_ratings);
    BucketCodes out;
    out.bucket.resize(sector.size());
    const auto pair = [&](std::size_t i) {
        // Each pair gets a distinct key while ratings stay below n_ratings; with 2 ratings, sector
        // 2 and rating 1 give 5.
        return static_cast<std::uint64_t>(sector[i]) * n_ratings + static_cast<std::uint64_t>(rating[i]);
    };
    // A code of -1 marks an unseen pair: it takes the number of buckets so far as its code, and
    // row i is recorded as its first row.
    const auto numbered = [&](std::int64_t& code, std::size_t i) {
        if (code < 0) {
            code = static_cast<std::int64_t>(out.first_row.size());
            out.first_row.push_back(i);
        }
        out.bucket[i] = code;
    };
    // A few sectors and ratings make a small table of pairs; a pathological many of both, a hash.
    constexpr std::uint64_t kDensePairs = std::uint64_t{1} << 22;
    // Dividing instead of multiplying keeps the dense table at 2^22 entries or fewer without the
    // product overflowing; the n_ratings == 0 test comes first so the division never divides by
    // zero.
    if (n_ratings == 0 || n_sectors <= kDensePairs / n_ratings) {
        std::vector<std::int64_t> code_of_pair(n_sectors * n_ratings, -1);
        for (std::size_t i = 0; i < sector.size(); ++i) numbered(code_of_pair[pair(i)], i);
    } else {
        std::unordered_map<std::uint64_t, std::int64_t> code_of_pair;
        // try_emplace inserts -1 only for a new pair and leaves earlier codes as they are, so
        // numbered sees the same unseen marker as on the dense path.
        for (std::size_t i = 0; i < sector.size(); ++i) numbered(code_of_pair.try_emplace(pair(i), -1).first->second, i);
    }
    return out;
}

Panel one_hot(std::span<const std::int64_t> codes, std::size_t n_buckets) {
    // Every code must lie in [0, n_buckets); the tests expect -1 to throw.
    require_codes("codes", codes, n_buckets);
    Panel out(codes.size(), n_buckets);
    for (std::size_t i = 0; i < codes.size(); ++i) out(i, static_cast<std::size_t>(codes[i])) = 1.0;
    return out;
}

Panel linked_sums(std::span<const std::int64_t> group, std::span<const std::int64_t> link,
                  std::span<const double> coefficients, PanelView values, std::size_t n_groups) {
    require_length("link", link.size(), group.size());
    // Unlike the functions above, values has one row per input row rather than being a joined
    // table indexed through row codes.
    require_rows("values", values, group.size());
    require_codes_or_none("group", group, n_groups);
    require_codes_or_none("link", link, coefficients.size());
    Panel out(n_groups, values.cols);
    for (std::size_t k = 0; k < values.cols; ++k) {
        for (std::size_t i = 0; i < group.size(); ++i) {
            // A row with no group or no coefficient is left out entirely instead of adding a
            // missing value.
            if (group[i] < 0 || link[i] < 0) continue;
            // This is a plain running sum, so a NaN in values does reach its group's total. With
            // the test's data, group 0 gets 1.0 * 1.5 + 2.0 * 0.5 = 2.5.
            out(static_cast<std::size_t>(group[i]), k) += values(i, k) * coefficients[static_cast<std::size_t>(link[i])];
        }
    }
    return out;
}

}  // namespace kestrum::core
