"""Stock factor attribution on the sample market against the same computations in pandas.

factor_equity_daily_attribution: 800 stocks held every day over 500 days, with every factor of the
model, against the reference of pandas_reference.py (exposure rows on a stocks-by-days grid by
their codes, per-day sums as one sparse product): medians, how many times faster ours is (below 1:
slower) and each side's peak memory, with the client's exposure table fetched and at hand.
molvane_attribution: that portfolio against the 000300 index over the same 500 days. Both sides
call the market-data client for the same data; its share is printed apart. Then the cached
index getter against a FerretDB server: cold (compute and save every date) and warm (read back),
over fewer dates, since the test server's SQLite backend scans a collection for every upsert.
"""
import contextlib
import os
import sys
import time

import numpy as np
import pandas as pd

import movarex
from pandas_reference import factor_equity_daily_attribution as pandas_exposures
from pandas_reference import molvane_attribution as pandas_molvane
from _timing import best_of, compare, median_of, report
from kestrum.analysis import cache
from kestrum.analysis.stock_factor.molvane import molvane_attribution
from kestrum.analysis.stock_factor.quobin import (
    get_stock_index_factor_and_rtn, get_stock_index_factor_and_rtn_live)
from kestrum.analysis.stock_factor.zantor import factor_equity_daily_attribution
from movarex import sample

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import ferretdb  # noqa: E402

N_STOCKS, N_DAYS, N_CACHED_DAYS = 800, 500, 60
INDEX = "000300.XSHG"


@contextlib.contextmanager
def client_answer_ready(name):
    """The client's function answers its first call's table again, so that both sides time only
    their own computation."""
    fetch = getattr(movarex, name)
    answers = {}

    def ready(*args, **kwargs):
        if "table" not in answers:
            answers["table"] = fetch(*args, **kwargs)
        return answers["table"]

    setattr(movarex, name, ready)
    try:
        yield
    finally:
        setattr(movarex, name, fetch)


def portfolio(market, days):
    stocks = market.table("instruments").query("asset_type == 'stock'")["order_book_id"].tolist()[:N_STOCKS]
    index = pd.MultiIndex.from_product([days, stocks], names=["date", "order_book_id"])
    rng = np.random.default_rng(0)
    weights = pd.Series(rng.uniform(0.0, 2.0 / N_STOCKS, len(index)), index=index)
    returns = pd.Series(market.returns_wide.stack().reindex(index).to_numpy(), index=index)
    return weights, returns


def bench_exposures(market, days):
    weights, returns = portfolio(market, days)
    ours = factor_equity_daily_attribution(weights, returns, days, "v1", "sw2021")
    reference = pandas_exposures(weights, returns, days, "v1", "sw2021")
    for key, table in reference.items():
        pd.testing.assert_frame_equal(ours[key], table, rtol=1e-10, atol=1e-14)
    n_factors = ours["exposure"].shape[1]

    def timed(label):
        compare(label, lambda: factor_equity_daily_attribution(weights, returns, days, "v1", "sw2021"),
                lambda: pandas_exposures(weights, returns, days, "v1", "sw2021"), repeat=5)

    timed(f"factor_equity_daily_attribution ({N_STOCKS} x {n_factors} x {N_DAYS})")
    start, end = (movarex.get_previous_trading_date(d) for d in (days[0], days[-1]))
    ids = weights.index.levels[1].tolist()
    fetch = median_of(lambda: movarex.get_zantor(ids, start, end, model="v1", industry_mapping="sw2021"), repeat=3)
    print(f"  the client's exposure table alone (both sides fetch it): {fetch * 1e3:.1f} ms")
    with client_answer_ready("get_zantor"):
        timed("  the same, the client's exposure table at hand")
    return ours["exposure"], (weights * returns).groupby(level="date").sum()


def bench_molvane(days, p_zantor, p_stock):
    b_zantor = get_stock_index_factor_and_rtn_live(INDEX, days, industry_mapping="sw2021")[0]
    b_stock = movarex.get_price(INDEX, days[0], days[-1], fields="close").pct_change().fillna(0.0)
    rng = np.random.default_rng(1)
    p_total = p_stock + rng.normal(0.0, 0.002, len(p_stock))
    b_total = b_stock + rng.normal(0.0, 0.001, len(b_stock))
    args = (p_zantor, b_zantor, p_stock, b_stock, p_total, b_total)
    ours, reference = molvane_attribution(*args), pandas_molvane(*args)
    for key, values in reference.items():
        pd.testing.assert_series_equal(ours[key], values, rtol=1e-9, atol=1e-15, check_names=False)

    def timed():
        return best_of(lambda: molvane_attribution(*args)), best_of(lambda: pandas_molvane(*args))

    report(f"molvane_attribution ({p_zantor.shape[1]} factors x {N_DAYS} days)", *timed())
    with client_answer_ready("get_factor_return"):
        report("  the same, the client's factor returns at hand", *timed())


def bench_cache(market):
    days = pd.DatetimeIndex(market.exchange_calendar[1:N_CACHED_DAYS + 1], name="date")
    server = ferretdb.FerretDB(ferretdb.locate()).start()
    try:
        cache.configure(server.uri, "kestrum_bench")
        start = time.perf_counter()
        cold = get_stock_index_factor_and_rtn(INDEX, days, "sw2021")
        cold_seconds = time.perf_counter() - start
        warm = best_of(lambda: get_stock_index_factor_and_rtn(INDEX, days, "sw2021"), repeat=3)
        again = get_stock_index_factor_and_rtn(INDEX, days, "sw2021")
        for a, b in zip(cold, again):
            pd.testing.assert_frame_equal(a, b)
        direct = best_of(lambda: get_stock_index_factor_and_rtn_live(INDEX, days, industry_mapping="sw2021"),
                         repeat=3)
        print(f"{f'get_stock_index_factor_and_rtn ({INDEX}, {N_CACHED_DAYS} days)':<48} "
              f"cold {cold_seconds * 1e3:9.2f} ms   warm {warm * 1e3:9.2f} ms   "
              f"uncached {direct * 1e3:9.2f} ms")
    finally:
        cache.configure(None)
        server.stop()


def main():
    market = sample.build(n_stocks=880, start="2021-09-01", end="2023-12-31")
    movarex.use_market(market)
    days = pd.DatetimeIndex(market.exchange_calendar[1:N_DAYS + 1], name="date")
    p_zantor, p_stock = bench_exposures(market, days)
    bench_molvane(days, p_zantor, p_stock)
    bench_cache(market)


if __name__ == "__main__":
    main()
