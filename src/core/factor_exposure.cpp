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

    // The holding rows go in slices, in stock-then-day order, that stay in cache while every
    // factor reads them, so that the exposure values are read once. For each row of a slice: its
    // stock's latest exposure row that serves it (-1: none yet), whether that row was reported for
    // its very return day, and where in its stock's rows (in reporting order) a look back for a
    // missing value starts and stops (the rows that served the stock's previous holding row).
    constexpr std::size_t kSlice = 4096;
    std::vector<std::size_t> day(kSlice), served_up_to(kSlice), look_back_to(kSlice);
    std::vector<std::int64_t> latest(kSlice);
    std::vector<char> continues(kSlice), own_day(kSlice);
    std::vector<double> weight(kSlice), normalized(kSlice), weighted_return(kSlice);
    std::size_t stock = 0, served = 0;  // where the previous slice stopped
    const auto read_slice = [&](std::size_t first, std::size_t last) {
        for (std::size_t q = first; q < last; ++q) {
            while (q >= ho.start[stock + 1]) served = ex.start[++stock];
            const std::size_t t = q - first, j = ho.rows[q];
            const std::int64_t d = holdings.day[j];
            continues[t] = q > ho.start[stock];
            look_back_to[t] = served;
            while (served < ex.start[stock + 1] && exposures.day[ex.rows[served]] <= d) ++served;
            latest[t] = served > ex.start[stock] ? static_cast<std::int64_t>(ex.rows[served - 1]) : -1;
            own_day[t] = served > ex.start[stock] && exposures.day[ex.rows[served - 1]] == d;
            served_up_to[t] = served;
            day[t] = static_cast<std::size_t>(d);
            weight[t] = holdings.weight[j];
            normalized[t] = holdings.weight[j] / day_weight[day[t]];
            weighted_return[t] = holdings.weight[j] * holdings.returns[j];
        }
    };

    // The value of a factor that holding row q carries when its latest row's is missing: the
    // stock's latest earlier value (`previous`: what row q - 1 carried).
    const auto carried_back = [&](std::span<const double> values, std::size_t t, double previous) {
        if (latest[t] < 0) return kMissing;
        for (std::size_t p = served_up_to[t] - 1; p > look_back_to[t]; --p) {
            const double earlier = values[ex.rows[p - 1]];
            if (!std::isnan(earlier)) return earlier;
        }
        return continues[t] ? previous : kMissing;
    };

    std::vector<std::vector<std::size_t>> industries_of(n_factors);
    for (std::size_t i = 0; i < industry_columns.size(); ++i) industries_of[industry_columns[i]].push_back(i);

    // Each sum adds its terms in holding-row order. A zero value is passed over: its products (0 or
    // missing) leave every sum as it is.
    DailyFactorSums out{Panel(n_days, n_factors), Panel(n_days, n_factors),
                        Panel(n_days, industry_columns.size())};
    std::vector<double> carried_before(n_factors, kMissing);
    for (std::size_t first = 0; first < n_holdings; first += kSlice) {
        const std::size_t last = std::min(n_holdings, first + kSlice);
        read_slice(first, last);
        for (std::size_t k = 0; k < n_factors; ++k) {
            const std::span<const double> values = exposures.values.column(k);
            const std::span<double> exposure = out.exposure.column(k);
            const std::span<double> scaled = out.normalized.column(k);
            const std::vector<std::size_t>& industries = industries_of[k];
            double previous = carried_before[k];
            for (std::size_t t = 0; t < last - first; ++t) {
                double value = latest[t] < 0 ? kMissing : values[static_cast<std::size_t>(latest[t])];
                // The industry numerator takes only a row of the holding's own return day, unfilled.
                const bool own = own_day[t] && !std::isnan(value);
                if (std::isnan(value)) value = carried_back(values, t, previous);
                previous = value;
                if (value == 0.0) continue;
                add_present(exposure[day[t]], value * weight[t]);
                add_present(scaled[day[t]], value * normalized[t]);
                if (!own) continue;
                for (const std::size_t i : industries)
                    add_present(out.industry_numerator(day[t], i), value * weighted_return[t]);
            }
            carried_before[k] = previous;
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
