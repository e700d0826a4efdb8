#include "core/factor_exposure.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kestrum::core {
namespace {

// Two factors (column 1 an industry). Stock 0 reports for days 0 and 2, stock 1 only for day 2,
// and stock 2 (held by nobody, code -1) for day 1.
struct Case {
    std::vector<std::int64_t> e_stock{0, 0, 1, -1}, e_day{0, 2, 2, 1}, e_rank{0, 2, 2, 1};
    Panel e_values = Panel::from_columns(4, 2, {1.0, 3.0, 5.0, 9.0, /* industry */ 1.0, kMissing, 1.0, 1.0});
    std::vector<std::int64_t> h_stock{0, 1, 0, 1, 0}, h_day{1, 1, 2, 2, 3};
    std::vector<double> h_weight{0.6, 0.4, 0.5, 0.5, 1.0}, h_return{0.01, 0.02, 0.03, -0.01, 0.05};
    std::vector<std::size_t> industries{1};

    DailyFactorSums run() const {
        return daily_factor_sums({e_stock, e_day, e_rank, e_values.view()},
                                 {h_stock, h_day, h_weight, h_return}, 2, 4, industries);
    }
};

TEST(FactorExposure, HoldingsTakeTheLatestEarlierExposureNeverALaterOne) {
    const DailyFactorSums sums = Case{}.run();
    // Day 1: stock 0 carries its day-0 row; stock 1 reports only later and adds nothing.
    EXPECT_DOUBLE_EQ(sums.exposure(1, 0), 0.6 * 1.0);
    // Day 2: both report for the day; stock 0's missing industry value comes from its day-0 row.
    EXPECT_DOUBLE_EQ(sums.exposure(2, 0), 0.5 * 3.0 + 0.5 * 5.0);
    EXPECT_DOUBLE_EQ(sums.exposure(2, 1), 0.5 * 1.0 + 0.5 * 1.0);
    // Day 3: carried from day 2.
    EXPECT_DOUBLE_EQ(sums.exposure(3, 0), 3.0);
    // Day 0 has exposure rows but no holding.
    EXPECT_DOUBLE_EQ(sums.exposure(0, 0), 0.0);
}

TEST(FactorExposure, NormalizedWeightsCountEveryWeightOfTheDay) {
    const DailyFactorSums sums = Case{}.run();
    // Stock 1 has no exposure on day 1, yet its weight is part of the day's sum.
    EXPECT_DOUBLE_EQ(sums.normalized(1, 0), 0.6 / 1.0 * 1.0);
    EXPECT_DOUBLE_EQ(sums.normalized(3, 0), 3.0);
}

TEST(FactorExposure, IndustryNumeratorUsesOnlySameDayRowsUnfilled) {
    const DailyFactorSums sums = Case{}.run();
    ASSERT_EQ(sums.industry_numerator.cols, 1u);
    EXPECT_DOUBLE_EQ(sums.industry_numerator(1, 0), 0.0);               // no same-day exposure row
    EXPECT_DOUBLE_EQ(sums.industry_numerator(2, 0), 1.0 * 0.5 * -0.01);  // stock 0's NaN left out
    EXPECT_DOUBLE_EQ(sums.industry_numerator(3, 0), 0.0);
}

TEST(FactorExposure, LaterReportWinsWhenTwoMoveToOneDay) {
    // Reports of ranks 0 and 1 (a Friday and a Saturday) both serve day 1; the Saturday one holds
    // a missing value, which the Friday one fills.
    const std::vector<std::int64_t> e_stock{0, 0}, e_day{1, 1}, e_rank{1, 0};
    const Panel values = Panel::from_columns(2, 2, {kMissing, 2.0, 7.0, 8.0});
    const std::vector<std::int64_t> h_stock{0}, h_day{1};
    const std::vector<double> w{1.0}, r{0.1};
    const std::vector<std::size_t> industries{1};
    const DailyFactorSums sums =
        daily_factor_sums({e_stock, e_day, e_rank, values.view()}, {h_stock, h_day, w, r}, 1, 2, industries);
    EXPECT_DOUBLE_EQ(sums.exposure(1, 0), 2.0);
    EXPECT_DOUBLE_EQ(sums.exposure(1, 1), 7.0);
    EXPECT_DOUBLE_EQ(sums.industry_numerator(1, 0), 7.0 * 0.1);
}

// Many stocks with gaps in their values and in their reports: every sum equals, bit for bit, the
// one of the plain definition (each holding row carries its stock's latest earlier value, factor by
// factor), summed over the holding rows in stock-then-day order.
TEST(FactorExposure, GappedValuesCarryTheLatestEarlierValueAcrossManyRows) {
    constexpr std::size_t n_stocks = 37, n_days = 150, n_factors = 3;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::int64_t> e_stock, e_day, h_stock, h_day;
    std::vector<double> cells[n_factors], w, r;
    for (std::size_t d = 0; d < n_days; ++d) {
        for (std::size_t s = 0; s < n_stocks; ++s) {
            if (uniform(random) < 0.7) {
                e_stock.push_back(static_cast<std::int64_t>(s));
                e_day.push_back(static_cast<std::int64_t>(d));
                for (auto& column : cells) column.push_back(uniform(random) < 0.3 ? kMissing : uniform(random));
            }
            if (uniform(random) < 0.9) {
                h_stock.push_back(static_cast<std::int64_t>(s));
                h_day.push_back(static_cast<std::int64_t>(d));
                w.push_back(uniform(random));
                r.push_back(uniform(random) - 0.5);
            }
        }
    }
    std::vector<double> flat;
    for (const auto& column : cells) flat.insert(flat.end(), column.begin(), column.end());
    const Panel values = Panel::from_columns(e_stock.size(), n_factors, flat);
    const std::vector<std::size_t> industries{2};
    const DailyFactorSums sums = daily_factor_sums({e_stock, e_day, e_day, values.view()},
                                                   {h_stock, h_day, w, r}, n_stocks, n_days, industries);

    std::vector<double> day_weight(n_days, 0.0);
    for (std::size_t j = 0; j < w.size(); ++j) day_weight[static_cast<std::size_t>(h_day[j])] += w[j];
    Panel exposure(n_days, n_factors), normalized(n_days, n_factors), numerator(n_days, 1);
    for (std::size_t s = 0; s < n_stocks; ++s) {
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (h_stock[j] != static_cast<std::int64_t>(s)) continue;
            const auto d = static_cast<std::size_t>(h_day[j]);
            for (std::size_t k = 0; k < n_factors; ++k) {
                double carried = kMissing;
                for (std::size_t e = 0; e < e_stock.size(); ++e) {
                    if (e_stock[e] == h_stock[j] && e_day[e] <= h_day[j] && !std::isnan(values(e, k)))
                        carried = values(e, k);
                    if (k == 2 && e_stock[e] == h_stock[j] && e_day[e] == h_day[j] &&
                        !std::isnan(values(e, k) * w[j] * r[j]))
                        numerator(d, 0) += values(e, k) * (w[j] * r[j]);
                }
                if (!std::isnan(carried * w[j])) exposure(d, k) += carried * w[j];
                if (!std::isnan(carried * (w[j] / day_weight[d]))) normalized(d, k) += carried * (w[j] / day_weight[d]);
            }
        }
    }
    EXPECT_EQ(sums.exposure.values, exposure.values);
    EXPECT_EQ(sums.normalized.values, normalized.values);
    EXPECT_EQ(sums.industry_numerator.values, numerator.values);
}

TEST(FactorExposure, ZeroWeightDaysGiveZeroNormalizedSums) {
    const std::vector<std::int64_t> e_stock{0}, e_day{0}, e_rank{0};
    const Panel values = Panel::from_columns(1, 1, {1.0});
    const std::vector<std::int64_t> h_stock{0}, h_day{0};
    const std::vector<double> w{0.0}, r{0.0};
    const DailyFactorSums sums =
        daily_factor_sums({e_stock, e_day, e_rank, values.view()}, {h_stock, h_day, w, r}, 1, 1, {});
    EXPECT_DOUBLE_EQ(sums.exposure(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(sums.normalized(0, 0), 0.0);  // 0 / 0 is left out
}

TEST(FactorExposure, RefusesCodesOutOfRange) {
    Case c;
    c.h_day[0] = 4;
    EXPECT_THROW(c.run(), std::invalid_argument);
}

TEST(FactorExposure, IndustryReturnsKeepInfinityAndZeroTheRest) {
    const Panel numerator = Panel::from_columns(2, 3, {0.02, 0.0, 0.01, 0.0, -0.03, 0.01});
    const Panel exposure = Panel::from_columns(3, 3, {0.5, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, kMissing});
    const std::vector<std::int64_t> rows{0, -1, 1};
    const Panel r = industry_returns(numerator.view(), rows, exposure.view());
    EXPECT_DOUBLE_EQ(r(0, 0), 0.04);
    EXPECT_DOUBLE_EQ(r(1, 0), 0.0);                   // a day without numerator
    EXPECT_DOUBLE_EQ(r(2, 0), 0.0);
    EXPECT_EQ(r(0, 1), std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(r(2, 1), 0.0);                   // zero over zero
    EXPECT_EQ(r(0, 2), -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(r(2, 2), 0.0);                   // a missing exposure
}

}  // namespace
}  // namespace kestrum::core
