"""Campisi attribution of random portfolios on the consistent sample market: the results agree
with the same computation written in pandas, and the terms add up as the method says."""
import os
import sys

import numpy as np
import pandas as pd
import pytest

from movarex import sample
from kestrum.analysis.campisi import campisi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "bench"))
import _campisi_reference as reference  # noqa: E402

N_DAYS = 40


@pytest.fixture(scope="module")
def sample_market():
    return sample.build(seed=5, n_stocks=20, n_bonds=300, start="2023-01-01", end="2023-06-30")


def portfolio_weights(market, seed, n_bonds):
    """Random weights over bonds valued on every day of the window, a few bonds dropped now and then.
    Floating-rate bonds are left out: a coupon reset moves their price, which the Campisi terms of a
    fixed coupon leave to the residual."""
    bank = pd.DatetimeIndex(market.bank_calendar)
    days = bank[20:20 + N_DAYS + 1]
    valuations = market.table("bond_valuations")
    valued = valuations.loc[valuations["date"].between(bank[19], bank[21 + N_DAYS])].groupby("order_book_id").size()
    info = market.table("bond_basic_info").set_index("order_book_id")
    fixed = info.index[info["coupon_method"] != "floating_rate"]
    ids = valued.index[(valued == 3 + N_DAYS) & valued.index.isin(fixed)].to_numpy()
    rng = np.random.default_rng(seed)
    raw = pd.DataFrame(rng.uniform(0, 1, (len(days), n_bonds)), index=days,
                       columns=rng.choice(ids, n_bonds, replace=False))
    raw = raw.mask(rng.random(raw.shape) < 0.05, 0.0)
    return raw.div(raw.sum(axis=1), axis=0)


def holding_return(market, weights, dates):
    returns = market.table("returns").pivot(index="date", columns="order_book_id", values="return")
    held = weights.iloc[:len(dates)].set_axis(dates)  # each position earns the next date's return
    return (held * returns.reindex(index=dates, columns=weights.columns)).sum(axis=1)


def campisi_run(module, market, seed):
    p_weights, b_weights = portfolio_weights(market, seed, 30), portfolio_weights(market, seed + 100, 60)
    p_terms, p_buckets = module.calc_portfolio_attribution_terms(p_weights)
    b_terms, b_buckets = module.calc_portfolio_attribution_terms(b_weights)
    p_return = holding_return(market, p_weights, p_terms.index)
    b_return = holding_return(market, b_weights, b_terms.index)
    daily = module.daily_campisi_attribution(p_return, p_terms, b_return, b_terms)
    overall, spread = module.multiperiod_campisi_attribution(p_return, b_return, daily, p_buckets, b_buckets)
    return {"daily": daily, "p_buckets": p_buckets, "b_buckets": b_buckets, "overall": overall, "spread": spread,
            "p_return": p_return, "b_return": b_return}


@pytest.mark.parametrize("seed", [1, 2])
def test_matches_pandas(sample_market, use_market, seed):
    use_market(sample_market)
    ours, theirs = campisi_run(campisi, sample_market, seed), campisi_run(reference, sample_market, seed)
    for side in ("portfolio", "benchmark"):
        pd.testing.assert_frame_equal(ours["daily"][side], theirs["daily"][side], check_names=False, rtol=1e-10)
    for side in ("p_buckets", "b_buckets"):
        for key, table in ours[side].items():
            pd.testing.assert_frame_equal(table, theirs[side][key][table.columns], check_names=False,
                                          check_column_type=False, rtol=1e-10, atol=1e-17)
    pd.testing.assert_frame_equal(ours["overall"], theirs["overall"], rtol=1e-10)
    for kind, table in ours["spread"].items():
        pd.testing.assert_frame_equal(table, theirs["spread"][kind].loc[table.index], check_names=False,
                                      rtol=1e-9, atol=1e-17)


@pytest.mark.parametrize("seed", [3, 4])
def test_terms_add_up(sample_market, use_market, seed):
    use_market(sample_market)
    run = campisi_run(campisi, sample_market, seed)
    for side in ("portfolio", "benchmark"):
        t = run["daily"][side]
        np.testing.assert_allclose(t["coupon_return"] + t["premium_discount_return"], t["income_return"], atol=1e-17)
        np.testing.assert_allclose(t["shift_return"] + t["twist_return"], t["yield_curve_return"], atol=1e-17)
        explained = t["income_return"] + t["yield_curve_return"] + t["spread_return"]
        np.testing.assert_allclose(explained + t["residual"], t["total"], atol=1e-17)
        # First-order price effects leave little unexplained on consistent valuations.
        assert t["residual"].abs().max() < 0.02 * t["total"].abs().max()

    overall = run["overall"]
    compound = [np.prod(1 + run["p_return"]) - 1, np.prod(1 + run["b_return"]) - 1]
    np.testing.assert_allclose(overall.loc["total", ["portfolio", "benchmark"]], compound, rtol=1e-12)
    linked = overall.loc[["income_return", "yield_curve_return", "spread_return", "residual"]].sum()
    np.testing.assert_allclose(linked, overall.loc["total"], rtol=1e-12)
    # The buckets split the linked active spread return, by rating as by sector.
    for table in run["spread"].values():
        np.testing.assert_allclose(table.loc["total", "spread_return"], overall.loc["spread_return", "active"],
                                   rtol=1e-10)
    np.testing.assert_allclose(overall.loc[["allocation_return", "selection_return"], "active"],
                               run["spread"]["implied_rate"].loc["total", ["allocation_return", "selection_return"]],
                               rtol=1e-12)
