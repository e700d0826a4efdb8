"""Campisi attribution of random portfolios on the consistent sample market: the results agree
with the same computation written in pandas, and the terms add up as the method says."""
import numpy as np
import pandas as pd
import pytest

import _campisi_reference as reference
from _campisi_market import bond_market, valuation
from kestrum.analysis.campisi import campisi
from movarex import sample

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


def rough_market(rng, empty_day, n_bonds=12, n_days=14):
    """Valuations with what the sample market rarely shows: gaps and missing fields, ratings that
    fall, are marked "(2)" or are "C", a bond first valued inside the window, one that matures in
    it, and with `empty_day` one trading date without any valuation."""
    bank = pd.bdate_range("2024-03-01", periods=n_days).strftime("%Y-%m-%d").tolist()
    ladder = ["AAA", "AA+", "AA(2)", "AA", "AA-", "A+", "C"]
    rows = []
    for k in range(n_bonds):
        grade = rng.integers(0, 4)
        for i, d in enumerate(bank):
            if (empty_day and d == bank[6]) or (k == 0 and i < 4) or (k == 1 and i > 9) or rng.random() < 0.08:
                continue
            grade = min(grade + (rng.random() < 0.1), len(ladder) - 1)
            row = valuation(f"B{k}", d, ytm=0.03 + 0.01 * rng.random(), md=1.0 + 5 * rng.random(),
                            dirty=100 + rng.random(), accrued=(0.1 * i) % 0.7, term=0.3 + 8 * rng.random(),
                            rating=ladder[grade] if rng.random() > 0.1 else None)
            for field in ("ytm", "modified_duration", "period_of_repayment"):
                if rng.random() < 0.04:
                    row[field] = np.nan
            rows.append(row)
    thirds = n_bonds // 3
    info = {"order_book_id": [f"B{k}" for k in range(n_bonds)], "sector1": ["金融债", "政府债券", "城投债"] * thirds,
            "sector2": ["政策性银行普通金融债", "国债", None] * thirds}
    return bond_market(bank, rows, basic_info=info), pd.DatetimeIndex(bank)


@pytest.mark.parametrize("seed, empty_day", [(5, True), (6, False), (7, True)])
def test_portfolio_terms_match_pandas_on_a_rough_market(use_market, seed, empty_day):
    rng = np.random.default_rng(seed)
    market, bank = rough_market(rng, empty_day)
    use_market(market)
    ids = market.table("bond_basic_info")["order_book_id"].tolist()
    positions = bank[1:-2]
    weights = pd.DataFrame(rng.uniform(0, 1, (len(positions), len(ids))), index=positions, columns=ids)
    ours, theirs = campisi.calc_portfolio_attribution_terms(weights.copy()), \
        reference.calc_portfolio_attribution_terms(weights.copy())
    pd.testing.assert_frame_equal(ours[0], theirs[0], check_names=False, check_freq=False, rtol=1e-10, atol=1e-17)
    for key, table in ours[1].items():
        assert set(table.columns) == set(theirs[1][key].columns)
        pd.testing.assert_frame_equal(table, theirs[1][key][table.columns], check_names=False,
                                      check_column_type=False, rtol=1e-10, atol=1e-17)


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
