#include "core/factor_exposure.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/checks.hpp"
#include "core/grouping.hpp"

namespace kestrum::core {

namespace {

// Row positions grouped by stock, each stock's rows ascending by `by` (ties in their original
// order). Rows of stock -1 are left out.
RowGroups by_stock(std::span<const std::int64_t> stock, std::size_t n_stocks, std::span<const std::int64_t> by) {
    RowGroups groups = group_rows(stock, n_stocks);
    sort_within_groups(groups, by);
    return groups;
}

// A product that is missing adds nothing to a sum.
inline void add_present(double& acc, double product) {
    if (!std::isnan(product)) acc += product;
}

}  // namespace

DailyFactorSums daily_factor_sums(const ExposureRows& exposures, const HoldingRows& holdings,
                                  std::size_t n_stocks, std::size_t n_days,
                                  std::span<const std::size_t> industry_columns) {
    const std::size_t n_exposures = exposures.stock.size();
    const std::size_t n_holdings = holdings.stock.size();
    const std::size_t n_factors = exposures.values.cols;
    require_length("exposure days", exposures.day.size(), n_exposures);
    require_length("exposure reports", exposures.reported.size(), n_exposures);
    require_rows("exposure values", exposures.values, n_exposures);
    require_length("holding days", holdings.day.size(), n_holdings);
    require_length("holding weights", holdings.weight.size(), n_holdings);
    require_length("holding returns", holdings.returns.size(), n_holdings);
    require_codes_or_none("exposure stocks", exposures.stock, n_stocks);
    require_codes("exposure days", exposures.day, n_days);
    require_codes("holding stocks", holdings.stock, n_stocks);
    require_codes("holding days", holdings.day, n_days);
    for (const std::size_t k : industry_columns)
        require_code("industry columns", static_cast<std::int64_t>(k), n_factors);

    const RowGroups ex = by_stock(exposures.stock, n_stocks, exposures.reported);
    const RowGroups ho = by_stock(holdings.stock, n_stocks, holdings.day);

    std::vector<double> day_weight(n_days, 0.0);
    for (std::size_t j = 0; j < n_holdings; ++j)
        if (!std::isnan(holdings.weight[j])) day_weight[static_cast<std::size_t>(holdings.day[j])] += holdings.weight[j];

    // Holding rows in stock-then-day order, with, for each: its stock's latest exposure row that
    // serves it (-1: none yet), whether that row was reported for its very return day, and where
    // in its stock's rows (in reporting order) a look back for a missing value stops: the rows that
    // already served the stock's previous holding row, or the stock's first row.
    std::vector<std::size_t> day(n_holdings), served_up_to(n_holdings), look_back_to(n_holdings);
    std::vector<std::int64_t> latest(n_holdings, -1);
    std::vector<char> continues(n_holdings, 0), own_day(n_holdings, 0);
    std::vector<double> weight(n_holdings), normalized(n_holdings), weighted_return(n_holdings);
    for (std::size_t s = 0; s < n_stocks; ++s) {
        std::size_t p = ex.start[s];
        for (std::size_t q = ho.start[s]; q < ho.start[s + 1]; ++q) {
            const std::size_t j = ho.rows[q];
            const std::int64_t d = holdings.day[j];
            continues[q] = q > ho.start[s];
            look_back_to[q] = p;
            while (p < ex.start[s + 1] && exposures.day[ex.rows[p]] <= d) ++p;
            if (p > ex.start[s]) {
                latest[q] = static_cast<std::int64_t>(ex.rows[p - 1]);
                own_day[q] = exposures.day[ex.rows[p - 1]] == d;
            }
            served_up_to[q] = p;
            day[q] = static_cast<std::size_t>(d);
            weight[q] = holdings.weight[j];
            normalized[q] = holdings.weight[j] / day_weight[day[q]];
            weighted_return[q] = holdings.weight[j] * holdings.returns[j];
        }
    }

    // The value of a factor that holding row q carries: its latest row's, or when that is missing
    // the stock's latest earlier value (`previous`: what row q - 1 carried).
    const auto carried = [&](std::span<const double> values, std::size_t q, double previous) {
        if (latest[q] < 0) return kMissing;
        const double v = values[static_cast<std::size_t>(latest[q])];
        if (!std::isnan(v)) return v;
        for (std::size_t p = served_up_to[q] - 1; p > look_back_to[q]; --p) {
            const double earlier = values[ex.rows[p - 1]];
            if (!std::isnan(earlier)) return earlier;
        }
        return continues[q] ? previous : kMissing;
    };

    std::vector<std::vector<std::size_t>> industries_of(n_factors);
    for (std::size_t i = 0; i < industry_columns.size(); ++i) industries_of[industry_columns[i]].push_back(i);

    // The holding rows go in slices that stay in cache while every factor reads them, so that the
    // exposure values are read once; each sum still adds its terms in holding-row order.
    DailyFactorSums out{Panel(n_days, n_factors), Panel(n_days, n_factors),
                        Panel(n_days, industry_columns.size())};
    std::vector<double> carried_before(n_factors, kMissing);
    constexpr std::size_t kSlice = 2048;
    for (std::size_t first = 0; first < n_holdings; first += kSlice) {
        const std::size_t last = std::min(n_holdings, first + kSlice);
        for (std::size_t k = 0; k < n_factors; ++k) {
            const std::span<const double> values = exposures.values.column(k);
            const std::span<double> exposure = out.exposure.column(k);
            const std::span<double> scaled = out.normalized.column(k);
            double previous = carried_before[k];
            for (std::size_t q = first; q < last; ++q) {
                previous = carried(values, q, previous);
                add_present(exposure[day[q]], previous * weight[q]);
                add_present(scaled[day[q]], previous * normalized[q]);
            }
            carried_before[k] = previous;
            // The industry numerator takes only a row of the holding's own return day, unfilled.
            for (const std::size_t i : industries_of[k]) {
                const std::span<double> numerator = out.industry_numerator.column(i);
                for (std::size_t q = first; q < last; ++q) {
                    if (!own_day[q]) continue;
                    add_present(numerator[day[q]], values[static_cast<std::size_t>(latest[q])] * weighted_return[q]);
                }
            }
        }
    }
    return out;
}

Panel industry_returns(PanelView numerator, std::span<const std::int64_t> numerator_row,
                       PanelView industry_exposure) {
    require_length("numerator_row", numerator_row.size(), industry_exposure.rows);
    require_shape("numerator", numerator, numerator.rows, industry_exposure.cols);
    require_codes_or_none("numerator_row", numerator_row, numerator.rows);
    Panel out(industry_exposure.rows, industry_exposure.cols);
    for (std::size_t k = 0; k < out.cols; ++k) {
        for (std::size_t i = 0; i < out.rows; ++i) {
            const std::int64_t row = numerator_row[i];
            if (row < 0) continue;
            out(i, k) = zero_if_missing(numerator(static_cast<std::size_t>(row), k) / industry_exposure(i, k));
        }
    }
    return out;
}

}  // namespace kestrum::core
