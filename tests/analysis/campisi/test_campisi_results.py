"""Daily Campisi results and their linking over the period."""
import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.campisi.campisi import daily_campisi_attribution, multiperiod_campisi_attribution

TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
DATES = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05"], name="date")


def term_table(rows, dates=DATES):
    return pd.DataFrame(rows, index=dates[:len(rows)], columns=TERMS, dtype=float)


def returns(values, dates=DATES):
    return pd.Series(values, index=dates[:len(values)], dtype=float)


def test_daily_total_and_residual():
    portfolio = term_table([[0.003, 0.002, 0.001, -0.004, -0.003, -0.001, 0.002], [0.001] * 7])
    benchmark = term_table([[0.001] * 7, [0.002] * 7])
    # The portfolio's holding return lacks the second date; an extra date adds no row.
    p_return = pd.Series([0.012, 0.5], index=pd.DatetimeIndex(["2024-01-03", "2024-01-09"]))
    result = daily_campisi_attribution(p_return, portfolio, returns([0.01, 0.02]), benchmark)
    assert list(result) == ["portfolio", "benchmark"]
    assert result["portfolio"] is portfolio and result["benchmark"] is benchmark
    assert list(portfolio.columns) == TERMS + ["total", "residual"]
    assert len(portfolio) == 2
    assert portfolio.iloc[0][["total", "residual"]].tolist() == pytest.approx([0.012, 0.011])
    assert portfolio.iloc[1][["total", "residual"]].isna().all()
    assert benchmark["residual"].tolist() == pytest.approx([0.007, 0.014])


def daily(p_rows, b_rows, p_returns, b_returns, dates=DATES):
    return daily_campisi_attribution(returns(p_returns, dates), term_table(p_rows, dates),
                                     returns(b_returns, dates), term_table(b_rows, dates))


def buckets(weights, durations, spreads, dates=DATES):
    """A bucket dict with the same rating and sector panels."""
    panels = {"weight": weights, "modified_duration": durations, "spread_return": spreads}
    out = {}
    for kind in ("implied_rate", "sector"):
        for what in ("modified_duration", "weight", "spread_return"):
            out[f"{kind}_{what}"] = pd.DataFrame(panels[what], index=dates[:len(next(iter(weights.values())))])
    return out


def test_period_of_one_day_takes_the_day_as_it_is():
    dates = DATES[:1]
    terms = daily([[0.003, 0.002, 0.001, -0.004, -0.003, -0.001, 0.002]], [[0.001] * 7], [0.012], [0.01], dates)
    p = buckets({"AA": [0.6]}, {"AA": [3.0]}, {"AA": [0.002]}, dates)
    b = buckets({"AA": [0.5], "A": [0.5]}, {"AA": [2.0], "A": [4.0]}, {"AA": [0.001], "A": [0.003]}, dates)
    overall, spread = multiperiod_campisi_attribution(returns([0.012], dates), returns([0.01], dates), terms, p, b)
    assert list(overall.columns) == ["portfolio", "benchmark", "active"]
    assert list(overall.index) == TERMS + ["total", "residual", "allocation_return", "selection_return"]
    np.testing.assert_allclose(overall["portfolio"].iloc[:9], terms["portfolio"].iloc[0], rtol=1e-15)
    assert overall.loc[["allocation_return", "selection_return"], ["portfolio", "benchmark"]].isna().all().all()

    rating = spread["implied_rate"]
    assert list(rating.columns) == ["portfolio_modified_duration", "benchmark_modified_duration",
                                    "active_modified_duration", "allocation_return", "selection_return",
                                    "spread_return"]
    assert list(rating.index) == ["AA", "A", "total"]
    # A held only by the benchmark: no portfolio duration, active minus the benchmark's.
    assert rating.loc["A", ["portfolio_modified_duration", "active_modified_duration"]].tolist() == [0.0, -2.0]
    assert rating.loc["total", "portfolio_modified_duration"] == pytest.approx(1.8)
    # allocation = (wp - wb) * rb, selection = wp * (rp - rb) with coefficients 1.
    assert rating.loc["AA", ["allocation_return", "selection_return"]].tolist() == pytest.approx([0.0001, 0.0006])
    assert rating.loc["A", ["allocation_return", "selection_return"]].tolist() == pytest.approx([-0.0015, 0.0])
    assert rating.loc["total", "spread_return"] == pytest.approx(0.0001 + 0.0006 - 0.0015)
    assert overall.loc["allocation_return", "active"] == pytest.approx(rating.loc["total", "allocation_return"])
    assert overall.loc["selection_return", "active"] == pytest.approx(rating.loc["total", "selection_return"])


def test_linked_totals_compound_and_given_coefficients_are_used():
    rng = np.random.default_rng(3)
    p_returns, b_returns = rng.normal(0.0003, 0.002, 3), rng.normal(0.0002, 0.002, 3)
    terms = daily(rng.normal(0, 1e-3, (3, 7)), rng.normal(0, 1e-3, (3, 7)), p_returns, b_returns)
    p = buckets({"AA": [0.3, 0.3, 0.3], "AAA": [0.2, 0.2, 0.2]}, {"AA": [2.0, 2.0, 2.0], "AAA": [3.0, 4.0, 5.5]},
                {"AA": [0.001] * 3, "AAA": [0.002] * 3})
    b = buckets({"AA": [0.5] * 3}, {"AA": [1.0] * 3}, {"AA": [0.001] * 3})
    overall, spread = multiperiod_campisi_attribution(returns(p_returns), returns(b_returns), terms, p, b)
    p_total, b_total = np.prod(1 + p_returns) - 1, np.prod(1 + b_returns) - 1
    assert overall.loc["total"].tolist() == pytest.approx([p_total, b_total, p_total - b_total], rel=1e-12)
    # Daily contributions 0.6 (AA) and 0.6, 0.8, 1.1 (AAA) years: 0.6 + 0.8333 on average.
    assert spread["sector"].loc["total", "portfolio_modified_duration"] == pytest.approx(0.6 + 2.5 / 3)

    ones = pd.Series(1.0, index=DATES)
    given, _ = multiperiod_campisi_attribution(None, None, terms, p, b, portfolio_linking=ones, benchmark_linking=ones)
    np.testing.assert_allclose(given["portfolio"].iloc[:9], terms["portfolio"].sum(), rtol=1e-14)


def test_missing_holding_return_and_misaligned_dates():
    terms = daily([[0.001] * 7] * 3, [[0.001] * 7] * 3, [0.01, np.nan, 0.01], [0.01, 0.01, 0.01])
    p = buckets({"AA": [0.5] * 3}, {"AA": [2.0] * 3}, {"AA": [0.001] * 3})
    overall, _ = multiperiod_campisi_attribution(returns([0.01, np.nan, 0.01]), returns([0.01] * 3), terms, p, p)
    assert overall.loc[["total", "residual"], "portfolio"].isna().all()
    assert overall.loc[TERMS, "portfolio"].notna().all()
    with pytest.raises(ValueError):
        multiperiod_campisi_attribution(returns([0.01, 0.01]), returns([0.01] * 3), terms, p, p)
