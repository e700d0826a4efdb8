#include "core/factor_exposure.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrum::core {

namespace {

// Row positions grouped by stock: the rows of stock s are order[start[s] .. start[s + 1]), each
// group ascending by `by` (ties in their original order). Rows of stock -1 are left out.
struct ByStock {
    std::vector<std::size_t> order;
    std::vector<std::size_t> start;
};

ByStock group_by_stock(std::span<const std::int64_t> stock, std::size_t n_stocks,
                       std::span<const std::int64_t> by) {
    ByStock g;
    g.start.assign(n_stocks + 1, 0);
    for (const std::int64_t s : stock)
        if (s >= 0) ++g.start[static_cast<std::size_t>(s) + 1];
    for (std::size_t s = 0; s < n_stocks; ++s) g.start[s + 1] += g.start[s];
    g.order.resize(g.start[n_stocks]);
    std::vector<std::size_t> next(g.start.begin(), g.start.end() - 1);
    for (std::size_t i = 0; i < stock.size(); ++i)
        if (stock[i] >= 0) g.order[next[static_cast<std::size_t>(stock[i])]++] = i;
    const auto earlier = [&](std::size_t a, std::size_t b) { return by[a] < by[b]; };
    for (std::size_t s = 0; s < n_stocks; ++s) {
        const auto first = g.order.begin() + static_cast<std::ptrdiff_t>(g.start[s]);
        const auto last = g.order.begin() + static_cast<std::ptrdiff_t>(g.start[s + 1]);
        // Data usually arrive sorted by date already.
        if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
    }
    return g;
}

void check_codes(std::span<const std::int64_t> codes, std::int64_t lowest, std::size_t n,
                 const char* what) {
    for (const std::int64_t c : codes)
        if (c < lowest || c >= static_cast<std::int64_t>(n))
            throw std::invalid_argument(std::string(what) + " code out of range");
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
    if (exposures.day.size() != n_exposures || exposures.reported.size() != n_exposures ||
        exposures.values.rows != n_exposures)
        throw std::invalid_argument("exposure rows of unequal lengths");
    if (holdings.day.size() != n_holdings || holdings.weight.size() != n_holdings ||
        holdings.returns.size() != n_holdings)
        throw std::invalid_argument("holding rows of unequal lengths");
    check_codes(exposures.stock, -1, n_stocks, "exposure stock");
    check_codes(exposures.day, 0, n_days, "exposure day");
    check_codes(holdings.stock, 0, n_stocks, "holding stock");
    check_codes(holdings.day, 0, n_days, "holding day");
    for (const std::size_t k : industry_columns)
        if (k >= n_factors) throw std::invalid_argument("industry column out of range");

    const ByStock ex = group_by_stock(exposures.stock, n_stocks, exposures.reported);
    const ByStock ho = group_by_stock(holdings.stock, n_stocks, holdings.day);

    std::vector<double> day_weight(n_days, 0.0);
    for (std::size_t j = 0; j < n_holdings; ++j)
        if (!std::isnan(holdings.weight[j])) day_weight[static_cast<std::size_t>(holdings.day[j])] += holdings.weight[j];

    // Holding rows in stock-then-day order, with, for each, how many of its stock's exposure rows
    // (in reporting order) serve it and which of them was reported for its very return day.
    std::vector<std::size_t> day(n_holdings), served_up_to(n_holdings);
    std::vector<std::int64_t> same_day(n_holdings, -1);
    std::vector<double> weight(n_holdings), normalized(n_holdings), weighted_return(n_holdings);
    for (std::size_t s = 0; s < n_stocks; ++s) {
        std::size_t p = ex.start[s];
        for (std::size_t q = ho.start[s]; q < ho.start[s + 1]; ++q) {
            const std::size_t j = ho.order[q];
            const std::int64_t d = holdings.day[j];
            while (p < ex.start[s + 1] && exposures.day[ex.order[p]] <= d) ++p;
            if (p > ex.start[s] && exposures.day[ex.order[p - 1]] == d)
                same_day[q] = static_cast<std::int64_t>(ex.order[p - 1]);
            served_up_to[q] = p;
            day[q] = static_cast<std::size_t>(d);
            weight[q] = holdings.weight[j];
            normalized[q] = holdings.weight[j] / day_weight[day[q]];
            weighted_return[q] = holdings.weight[j] * holdings.returns[j];
        }
    }

    DailyFactorSums out{Panel(n_days, n_factors), Panel(n_days, n_factors),
                        Panel(n_days, industry_columns.size())};
    for (std::size_t k = 0; k < n_factors; ++k) {
        const std::span<const double> values = exposures.values.column(k);
        const std::span<double> exposure = out.exposure.column(k);
        const std::span<double> scaled = out.normalized.column(k);
        for (std::size_t s = 0; s < n_stocks; ++s) {
            double carried = kMissing;
            std::size_t p = ex.start[s];
            for (std::size_t q = ho.start[s]; q < ho.start[s + 1]; ++q) {
                for (; p < served_up_to[q]; ++p) {
                    const double v = values[ex.order[p]];
                    if (!std::isnan(v)) carried = v;
                }
                add_present(exposure[day[q]], carried * weight[q]);
                add_present(scaled[day[q]], carried * normalized[q]);
            }
        }
    }
    for (std::size_t i = 0; i < industry_columns.size(); ++i) {
        const std::span<const double> values = exposures.values.column(industry_columns[i]);
        const std::span<double> numerator = out.industry_numerator.column(i);
        for (std::size_t q = 0; q < n_holdings; ++q) {
            if (same_day[q] < 0) continue;
            add_present(numerator[day[q]], values[static_cast<std::size_t>(same_day[q])] * weighted_return[q]);
        }
    }
    return out;
}

Panel industry_returns(PanelView numerator, std::span<const std::int64_t> numerator_row,
                       PanelView industry_exposure) {
    if (numerator_row.size() != industry_exposure.rows || numerator.cols != industry_exposure.cols)
        throw std::invalid_argument("industry numerator and exposure do not match");
    Panel out(industry_exposure.rows, industry_exposure.cols);
    for (std::size_t k = 0; k < out.cols; ++k) {
        for (std::size_t i = 0; i < out.rows; ++i) {
            const std::int64_t row = numerator_row[i];
            if (row < 0) continue;
            if (static_cast<std::size_t>(row) >= numerator.rows)
                throw std::invalid_argument("industry numerator row out of range");
            const double q = numerator(static_cast<std::size_t>(row), k) / industry_exposure(i, k);
            out(i, k) = std::isnan(q) ? 0.0 : q;
        }
    }
    return out;
}

}  // namespace kestrum::core
