"""Return decomposition end to end (dastrel_analysis: performance object, classification, benchmark
categories, decomposition) on the sample market, against the same analysis written in pandas on the
holdings' index codes, at 500 holdings x 250 days and 2,000 holdings x 1,000 days, with a mixed
stock and bond index benchmark and a leverage series.

Each size: the trees are checked against each other, then both are timed. Then, from one more run
of each with the clock of _clock.py installed, where the time goes: market data (the movarex client
and the market-data layer), pandas, and the rest (for us the extension modules' core).
"""
import gc
import time

import numpy as np
import pandas as pd

from _clock import Clock
from _timing import best_of, report

# (holdings, days, sample market); the positions start on the market's 21st exchange day.
SIZES = [(500, 250, dict(seed=3, n_stocks=440, n_bonds=40, n_funds=20)),
         (2000, 1000, dict(seed=4, n_stocks=1800, n_bonds=150, n_funds=50, start="2019-10-01",
                           end="2023-12-31"))]
BENCHMARK = {"type": "mixed_index", "detail": {"000300.XSHG": 0.7, "CB0001.INDX": 0.3}}

# The modules take some market-data functions when they load: the clock's market-data half goes in
# before they are imported.
clock = Clock()
clock.install_market_data()

import movarex  # noqa: E402
import pandas_reference as reference  # noqa: E402
from kestrum.analysis.context import analysis_context  # noqa: E402
from kestrum.analysis.dastrel import dastrel_analysis  # noqa: E402
from kestrum.const import AssetType  # noqa: E402
from movarex import sample  # noqa: E402


def positions(market, n_holdings, n_days):
    """Weights over stocks, bonds, exchange funds, public funds and cash, every position date."""
    instruments = market.table("instruments")
    pools = {t: instruments.loc[instruments["asset_type"] == t, "order_book_id"].to_numpy()
             for t in (AssetType.BOND, AssetType.FUND, AssetType.CASH)}
    pools[AssetType.PUBLIC_FUND] = market.table("funds")["order_book_id"].to_numpy()
    n_stocks = n_holdings - sum(len(pool) for pool in pools.values())
    pools[AssetType.STOCK] = instruments.loc[instruments["asset_type"] == AssetType.STOCK, "order_book_id"]
    pools[AssetType.STOCK] = pools[AssetType.STOCK].to_numpy()[:n_stocks]
    ids = np.concatenate(list(pools.values()))
    types = np.concatenate([[t] * len(pool) for t, pool in pools.items()])
    assert len(ids) == n_holdings, len(ids)
    dates = pd.DatetimeIndex(market.exchange_calendar[20:20 + n_days], name="date")
    rng = np.random.default_rng(0)
    raw = rng.uniform(0.5, 1.5, (n_days, n_holdings))
    index = pd.MultiIndex.from_arrays([np.repeat(dates, n_holdings), np.tile(ids, n_days), np.tile(types, n_days)],
                                      names=["date", "order_book_id", "asset_type"])
    weights = pd.Series((raw / raw.sum(axis=1, keepdims=True)).ravel(), index=index, name="weight")
    return weights.sort_index(), pd.Series(rng.uniform(1.0, 1.4, n_days))


def main():
    runs = []
    for n_holdings, n_days, knobs in SIZES:
        started = time.perf_counter()
        market = sample.build(**knobs)
        print(f"sample market built in {time.perf_counter() - started:.1f} s")
        movarex.use_market(market)
        weights, leverage = positions(market, n_holdings, n_days)

        def ours(weights=weights, leverage=leverage):
            with analysis_context.analysis():
                return dastrel_analysis(weights, None, BENCHMARK, leverate_ratio=leverage.copy())

        def theirs(weights=weights, leverage=leverage):
            return reference.dastrel_analysis(weights, BENCHMARK, leverage)

        got, want = reference.tree_rows(ours()), theirs()
        assert [row[:2] for row in got] == [row[:2] for row in want]
        np.testing.assert_allclose([row[2] for row in got], [row[2] for row in want], rtol=1e-9, atol=1e-14)
        label = f"dastrel_analysis ({n_holdings} holdings x {n_days} days)"
        report(label, best_of(ours, 3), best_of(theirs, 3))
        runs.append((label, market, ours, theirs))

    # Where the time goes, from one more run of each with the clock installed.
    clock.install_pandas()
    for label, market, ours, theirs in runs:
        movarex.use_market(market)
        print(label)
        for name, run, rest in (("ours", ours, "core"), ("pandas reference", theirs, "numpy and Python")):
            gc.collect()  # else a full collection, ~50 ms at the larger size, lands in whichever call is running
            clock.reset()
            start = time.perf_counter()
            run()
            total = time.perf_counter() - start
            market_data, in_pandas = clock.seconds["market data"], clock.seconds["pandas"]
            print(f"  {name} (clocked run, {total * 1e3:.0f} ms): market data {market_data * 1e3:.0f} ms, "
                  f"pandas {in_pandas * 1e3:.0f} ms, {rest} {(total - market_data - in_pandas) * 1e3:.0f} ms")


if __name__ == "__main__":
    main()
