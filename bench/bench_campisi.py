"""Campisi attribution of a 500-bond portfolio against a 1,000-bond benchmark over 250 days, from
the portfolio terms through the period results, against the reference of _campisi_reference.py
(numpy and pandas on a bonds-by-dates grid), checked equal first.

Prints the medians of the whole computation, ours and the reference's, how many times faster ours
is (below 1: slower) and each side's peak memory; the market data that both sides fetch (the
client calls of the two sides' terms), timed apart; then, from one more run of each with the clock
of _clock.py installed, where the time goes: market data (the movarex client and the market-data
layer), pandas, and the rest (for us the extension module's core).
"""
import time

import numpy as np
import pandas as pd

from _clock import Clock
from _timing import compare, median_of, peak_memory

N_PORTFOLIO, N_BENCHMARK, N_DAYS = 500, 1000, 250


def weights(ids, days, rng):
    raw = pd.DataFrame(rng.uniform(0.5, 1.5, (len(days), len(ids))), index=days, columns=ids)
    raw = raw.mask(rng.random(raw.shape) < 0.02, 0.0)
    return raw.div(raw.sum(axis=1), axis=0)


def holding_return(returns, weights, dates):
    held = weights.iloc[:len(dates)].set_axis(dates)  # each position earns the next date's return
    return (held * returns.reindex(index=dates, columns=weights.columns)).sum(axis=1)


def main():
    import movarex
    from movarex import sample
    import _campisi_reference as reference
    from kestrum.analysis.campisi import campisi

    started = time.perf_counter()
    market = sample.build(seed=11, n_stocks=20, n_bonds=2500, start="2022-01-01", end="2023-06-30")
    movarex.use_market(market)
    print(f"sample market built in {time.perf_counter() - started:.1f} s")

    bank = pd.DatetimeIndex(market.bank_calendar)
    days = bank[50:50 + N_DAYS]
    valuations = market.table("bond_valuations")
    short = valuations.loc[valuations["valuation_type"].fillna("short") == "short"]
    valued = short.loc[short["date"].between(bank[49], bank[50 + N_DAYS])].groupby("order_book_id").size()
    ids = valued.index[valued == N_DAYS + 2].to_numpy()
    rng = np.random.default_rng(0)
    benchmark_ids = rng.choice(ids, N_BENCHMARK, replace=False)
    p_weights = weights(rng.choice(benchmark_ids, N_PORTFOLIO, replace=False), days, rng)
    b_weights = weights(benchmark_ids, days, rng)
    return_dates = bank[51:51 + N_DAYS]
    returns = market.table("returns").pivot(index="date", columns="order_book_id", values="return")
    p_return = holding_return(returns, p_weights, return_dates)
    b_return = holding_return(returns, b_weights, return_dates)

    def run(module):
        p_terms, p_buckets = module.calc_portfolio_attribution_terms(p_weights.copy())
        b_terms, b_buckets = module.calc_portfolio_attribution_terms(b_weights.copy())
        daily = module.daily_campisi_attribution(p_return, p_terms, b_return, b_terms)
        overall, spread = module.multiperiod_campisi_attribution(p_return, b_return, daily, p_buckets, b_buckets)
        return daily, p_buckets, overall, spread

    ours, theirs = run(campisi), run(reference)
    for side in ("portfolio", "benchmark"):
        pd.testing.assert_frame_equal(ours[0][side], theirs[0][side], check_names=False, rtol=1e-10)
    for key, table in ours[1].items():
        pd.testing.assert_frame_equal(table, theirs[1][key][table.columns], check_names=False,
                                      check_column_type=False, rtol=1e-10, atol=1e-16)
    pd.testing.assert_frame_equal(ours[2], theirs[2], rtol=1e-10)
    for kind, table in ours[3].items():
        pd.testing.assert_frame_equal(table, theirs[3][kind].loc[table.index], check_names=False, rtol=1e-10,
                                      atol=1e-16)

    compare(f"Campisi, {N_PORTFOLIO} bonds against {N_BENCHMARK}, {N_DAYS} days", lambda: run(campisi),
            lambda: run(reference), repeat=5)

    def market_data():
        end = movarex.bond.get_next_trading_date(days[-1])
        for table in (p_weights, b_weights):
            reference.market_data(list(table.columns), days[0], end)

    print(f"  market data of both sides (the same client calls for both): {median_of(market_data) * 1e3:.1f} ms, "
          f"peak memory {peak_memory(market_data) / 2**20:.1f} MiB")

    # Where the time goes, from one more run of each with the clock installed.
    clock = Clock()
    clock.install()
    for name, module in (("ours", campisi), ("pandas reference", reference)):
        clock.reset()
        start = time.perf_counter()
        run(module)
        total = time.perf_counter() - start
        market_data, in_pandas = clock.seconds["market data"], clock.seconds["pandas"]
        rest = total - market_data - in_pandas
        print(f"  {name} (clocked run, {total * 1e3:.0f} ms): market data {market_data * 1e3:.0f} ms, "
              f"pandas {in_pandas * 1e3:.0f} ms, " + (f"core {rest * 1e3:.0f} ms" if module is campisi
                                                      else f"numpy, SciPy and Python {rest * 1e3:.0f} ms"))


if __name__ == "__main__":
    main()
