"""Return decomposition end to end on the sample market, and Brinson attribution against pandas.

dastrel_analysis: a portfolio of 500 holdings a day over 250 days; prints the total time, the
time spent in market-data calls (the movarex client and the kestrum.marketdata layer) and the
rest, spent in the analysis modules.
brinson_attribution: 250 dates x 31 industries, ours against the same computation in pandas.
"""
import functools
import importlib
import inspect
import time

import numpy as np
import pandas as pd

from _reference import aligned_sector_panels
from _timing import best_of, report

N_HOLDINGS, N_DAYS = 500, 250
MARKET_DATA_MODULES = ["movarex", "movarex.bond", "movarex.fund", "movarex.convertible",
                       "kestrum.marketdata.calendar_data", "kestrum.marketdata.daily_return_data",
                       "kestrum.marketdata.index_weight_data", "kestrum.marketdata.instruments_data",
                       "kestrum.marketdata.industry_data"]


class MarketDataClock:
    """Wraps every public function of the market-data modules to add up the time spent in them
    (outermost calls only). Installed before the analysis modules load, so they see the wrappers."""

    def __init__(self):
        self.seconds = 0.0
        self._depth = 0

    def install(self):
        for name in MARKET_DATA_MODULES:
            module = importlib.import_module(name)
            for attr, fn in list(vars(module).items()):
                if (not attr.startswith("_") and inspect.isfunction(fn)
                        and fn.__module__ == module.__name__ and attr not in ("use_market", "current_market")):
                    setattr(module, attr, self._timed(fn))

    def _timed(self, fn):
        @functools.wraps(fn)
        def timed(*args, **kwargs):
            self._depth += 1
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self._depth -= 1
                if self._depth == 0:
                    self.seconds += time.perf_counter() - start
        return timed


def bench_dastrel():
    clock = MarketDataClock()
    clock.install()
    import movarex
    from movarex import sample
    from kestrum.analysis.context import analysis_context
    from kestrum.analysis.dastrel import dastrel_analysis
    from kestrum.const import AssetType, BenchmarkType

    started = time.perf_counter()
    market = sample.build(seed=3, n_stocks=440, n_bonds=40, n_funds=20)
    movarex.use_market(market)
    print(f"sample market built in {time.perf_counter() - started:.1f} s")

    instruments = market.table("instruments")
    pools = {t: instruments.loc[instruments["asset_type"] == t, "order_book_id"].to_numpy()
             for t in (AssetType.STOCK, AssetType.BOND, AssetType.FUND, AssetType.CASH)}
    pools[AssetType.PUBLIC_FUND] = market.table("funds")["order_book_id"].to_numpy()
    ids, types = [], []
    for asset_type, pool in pools.items():
        ids += list(pool)
        types += [asset_type] * len(pool)
    ids, types = np.array(ids[:N_HOLDINGS]), np.array(types[:N_HOLDINGS])
    assert len(ids) == N_HOLDINGS, len(ids)
    dates = pd.DatetimeIndex(market.exchange_calendar[100:100 + N_DAYS], name="date")
    rng = np.random.default_rng(0)
    raw = rng.uniform(0.5, 1.5, (N_DAYS, N_HOLDINGS))
    weights = (raw / raw.sum(axis=1, keepdims=True)).ravel()
    index = pd.MultiIndex.from_arrays([np.repeat(dates, N_HOLDINGS), np.tile(ids, N_DAYS),
                                       np.tile(types, N_DAYS)], names=["date", "order_book_id", "asset_type"])
    daily_weights = pd.Series(weights, index=index, name="weight").sort_index()
    benchmark = {"type": BenchmarkType.MIXED_INDEX, "detail": {"000300.XSHG": 0.7, "CB0001.INDX": 0.3}}
    leverage = pd.Series(rng.uniform(1.0, 1.4, N_DAYS))

    def run():
        with analysis_context.analysis():
            return dastrel_analysis(daily_weights, None, benchmark, leverate_ratio=leverage.copy())

    run()  # warm the market's memoised tables
    clock.seconds = 0.0
    start = time.perf_counter()
    tree = run()
    total = time.perf_counter() - start
    print(f"dastrel_analysis ({N_HOLDINGS} holdings x {N_DAYS} days, mixed index benchmark): "
          f"total {total * 1e3:.1f} ms = market data {clock.seconds * 1e3:.1f} ms "
          f"+ analysis modules {(total - clock.seconds) * 1e3:.1f} ms   (总收益 {tree[0]['value']:.4%})")


def pandas_brinson(wp, rp, wb, rb):
    """The Brinson attribution written directly in pandas."""
    wp, rp, wb, rb = aligned_sector_panels(wp, rp, wb, rb)
    hb, hp = (wb * rb).sum(axis=1), (wp * rp).sum(axis=1)

    def linking(r):
        growth = (1 + r).prod()
        scale = (growth - 1) / np.log(growth) if growth != 1 else 1.0
        return scale * (np.log1p(r) / r).where(r != 0, 1.0)

    kp, kb = linking(hp), linking(hb)
    rp = rp.where(wp != 0, rb)
    rb = rb.where(wb != 0, rp)
    allocation = (wp - wb) * rb.mul(kb, axis=0)
    selection = wp * (rp.mul(kp, axis=0) - rb.mul(kb, axis=0))
    active = hp - hb
    risk = active.std()
    return {"allocation": allocation.sum(), "selection": selection.sum(),
            "p_industry_weight": wp.mean(), "b_industry_weight": wb.mean(),
            "allocation_risk": allocation.apply(lambda c: c.cov(active)) / risk,
            "selection_risk": selection.apply(lambda c: c.cov(active)) / risk}


def bench_brinson():
    from kestrum.analysis.brinson.brinson import brinson_attribution
    from movarex.sample import SW2021_L1

    rng = np.random.default_rng(1)
    dates = pd.bdate_range("2023-01-03", periods=N_DAYS, name="date")
    industries = pd.Index(SW2021_L1, name="industry")

    def panel(low, high):
        return pd.DataFrame(rng.uniform(low, high, (N_DAYS, len(industries))), index=dates, columns=industries)

    wp, wb = panel(0, 2 / len(industries)), panel(0, 2 / len(industries))
    wp.iloc[:, :5] = 0.0  # industries the portfolio does not hold
    args = (wp, panel(-0.03, 0.03), wb, panel(-0.03, 0.03))
    ours, reference = brinson_attribution(*args), pandas_brinson(*args)
    for key in reference:
        np.testing.assert_allclose(ours[key].to_numpy(), reference[key].to_numpy(), rtol=1e-9, atol=1e-15)
    report(f"brinson_attribution ({N_DAYS} x {len(industries)})",
           best_of(lambda: brinson_attribution(*args)), best_of(lambda: pandas_brinson(*args)))


if __name__ == "__main__":
    bench_brinson()
    bench_dastrel()
