/*
 * Splits portfolio, benchmark and active returns into per-factor terms plus a specific and an
 * other return, then turns them into risk contributions and linked period values.
 * daily_factor_terms builds the three panels through side_terms, the active one from exposure
 * differences. factor_risk and linked_terms take that result, with series whose length matches its
 * rows. Every panel has one column per factor followed by the specific and the other return, so
 * all three readers share one column layout.
 */
#include "core/factor_attribution.hpp"

#include <cmath>
#include <limits>

#include "core/brinson.hpp"
#include "core/checks.hpp"
#include "core/stats.hpp"

namespace kestrum::core {

namespace {

// Factor terms of one side, then its specific and other returns.
Panel side_terms(PanelView exposure, PanelView factor_returns, std::span<const double> stock,
                 std::span<const double> other) {
    const std::size_t n = factor_returns.rows, k_factors = factor_returns.cols;
    // Two columns follow the factors: the specific return at k_factors and the other return at
    // k_factors + 1.
    Panel terms(n, k_factors + 2);
    std::vector<double> factor_sum(n, 0.0);
    for (std::size_t k = 0; k < k_factors; ++k) {
        for (std::size_t t = 0; t < n; ++t) {
            const double term = exposure(t, k) * factor_returns(t, k);
            terms(t, k) = term;
            // A NaN term stays NaN in its own column but is left out of the sum, so the specific
            // return stays defined on that date.
            if (!std::isnan(term)) factor_sum[t] += term;
        }
    }
    for (std::size_t t = 0; t < n; ++t) {
        // The stock-level return less what the factors explain. With stock 0.012 and factor terms
        // 0.005 and 0.004, it is 0.003.
        terms(t, k_factors) = stock[t] - factor_sum[t];
        terms(t, k_factors + 1) = other[t];
    }
    return terms;
}

std::vector<double> differences(std::span<const double> a, std::span<const double> b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] - b[i];
    return out;
}

std::vector<double> linked(PanelView terms, std::span<const double> coefficients) {
    require_length("coefficients", coefficients.size(), terms.rows);
    std::vector<double> out(terms.cols, 0.0);
    for (std::size_t k = 0; k < terms.cols; ++k) {
        double sum = 0.0;
        for (std::size_t t = 0; t < terms.rows; ++t) sum += coefficients[t] * terms(t, k);
        out[k] = sum;
    }
    return out;
}

// Risk contributions against `against`, or 0 for every term when the side's total return has no
// spread at all.
std::vector<double> contributions(PanelView terms, std::span<const double> against, double total_std,
                                  bool zero_when_flat) {
    // Only an exact 0 spread takes this path; any nonzero one goes to risk_contributions.
    if (zero_when_flat && total_std == 0.0) return std::vector<double>(terms.cols, 0.0);
    return risk_contributions(terms, against, total_std);
}

}  // namespace

DailyFactorTerms daily_factor_terms(PanelView p_exposure, PanelView b_exposure, PanelView factor_returns,
                                    std::span<const double> p_stock, std::span<const double> b_stock,
                                    std::span<const double> p_total, std::span<const double> b_total) {
    const std::size_t n = factor_returns.rows;
    require_shape("p_exposure", p_exposure, n, factor_returns.cols);
    require_shape("b_exposure", b_exposure, n, factor_returns.cols);
    require_length("p_stock", p_stock.size(), n);
    require_length("b_stock", b_stock.size(), n);
    require_length("p_total", p_total.size(), n);
    require_length("b_total", b_total.size(), n);

    const std::vector<double> p_other = differences(p_total, p_stock);
    const std::vector<double> b_other = differences(b_total, b_stock);
    // Portfolio minus benchmark exposure, taken element by element over the flat storage of views
    // already checked to be n × factors.
    Panel a_exposure(n, factor_returns.cols);
    for (std::size_t i = 0; i < a_exposure.values.size(); ++i)
        a_exposure.values[i] = p_exposure.data[i] - b_exposure.data[i];
    // The active side runs through the same side_terms with differenced returns. When no factor
    // term is NaN, its specific return equals the portfolio's minus the benchmark's.
    return {side_terms(p_exposure, factor_returns, p_stock, p_other),
            side_terms(b_exposure, factor_returns, b_stock, b_other),
            side_terms(a_exposure.view(), factor_returns, differences(p_stock, b_stock),
                       differences(p_other, b_other))};
}

FactorRisk factor_risk(const DailyFactorTerms& terms, std::span<const double> p_stock,
                       std::span<const double> b_stock, std::span<const double> p_total,
                       std::span<const double> b_total) {
    // The portfolio panel sets the row count the other inputs are checked against.
    const std::size_t n = terms.portfolio.rows;
    require_rows("benchmark terms", terms.benchmark.view(), n);
    require_rows("active terms", terms.active.view(), n);
    require_length("p_stock", p_stock.size(), n);
    require_length("b_stock", b_stock.size(), n);
    require_length("p_total", p_total.size(), n);
    require_length("b_total", b_total.size(), n);
    const std::vector<double> a_total = differences(p_total, b_total);
    // The portfolio terms are measured against its total return, the benchmark terms against its
    // stock return, and the active terms against the stock-return difference. Each side is scaled
    // by the spread of its own total. Only the portfolio skips the zero-spread guard.
    return {contributions(terms.portfolio.view(), p_total, sample_std(p_total), false),
            contributions(terms.benchmark.view(), b_stock, sample_std(b_total), true),
            contributions(terms.active.view(), differences(p_stock, b_stock), sample_std(a_total), true)};
}

LinkedTerms linked_terms(const DailyFactorTerms& terms, std::span<const double> p_coefficients,
                         std::span<const double> b_coefficients) {
    // Only column counts are compared here; each call to linked checks its own coefficients
    // against its rows.
    require_length("benchmark term columns", terms.benchmark.cols, terms.portfolio.cols);
    LinkedTerms out{linked(terms.portfolio.view(), p_coefficients), linked(terms.benchmark.view(), b_coefficients),
                    {}};
    // The active values are the difference of the two linked sides, each linked with its own
    // coefficients.
    out.active = differences(out.portfolio, out.benchmark);
    return out;
}

}  // namespace kestrum::core
