"""Bond factor attribution on a sample market of 3,000 bonds, against the references of
_bond_reference.py (numpy and pandas, every bond and day at once), each checked equal first; then
medians of both sides, how many times faster ours is (below 1: slower) and each side's peak memory.

- One day's terms of every bond from the one-day arguments (a dict of cash-flow Series included,
  which both sides read). The bond-by-bond transcription is timed too, labelled as what it is.
- The daily loop over the 3,000-bond index's year, from the same nine arguments (one cash-flow
  builder, which both sides ask once per day).
- The index's year computed (what the cache does for the days it lacks): ours from its name and
  window; the reference's market data (the client calls the module makes) and its cash-flow
  builder timed apart from its arithmetic, and the repricing alone, the arithmetic's floor.
- The ratios of these three side by side with their targets, and the index year over its floor
  (its market data fetched by the client calls plus the repricing).
- A 200-bond portfolio against that index end to end over the same days (the index computed, no
  cache database), and where the time goes: market data (the movarex client and the market-data
  layer), pandas, and the rest (the extension module's core; numpy for the reference).
- The index through the cache on a FerretDB server, cold (compute, convert and save every day, read
  back) and warm (read back), over fewer days: the test server's SQLite backend decodes every
  stored document of the collection on each upsert and each query, about half a second for one
  day of 3,000 bonds, so a cold year would take hours there. The time in the database (the
  document converter, the driver and the server) is printed apart.
"""
import os
import sys
import time

import numpy as np
import pandas as pd

import _bond_reference as reference
import _clock
import movarex
from _clock import Clock
from _timing import best_of, compare, median_of, peak_memory
from kestrum.analysis import cache
from kestrum.analysis.bond_factor import attribution as bf
from kestrum.analysis.context import analysis_context
from movarex import sample

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import ferretdb  # noqa: E402

N_BONDS, N_DAYS, N_PORTFOLIO, N_CACHED_DAYS = 3000, 250, 200, 10
# (what, ours in seconds, yardstick in seconds, what the yardstick is, target ratio or None), printed
# side by side at the end.
RATIOS = []
INDEX = "CB0001.INDX"
_clock.MARKET_DATA_MODULES.append("kestrum.marketdata.index_weight_data")


def with_database_clock(clock):
    """Adds two kinds to the clock: the cache's document converter, and the database (the cache's
    writer, the driver's queries, writes and cursor reads, and the server behind them)."""
    import pymongo.synchronous.collection as collection
    import pymongo.synchronous.cursor as cursor

    clock.seconds["document converter"] = 0.0
    clock.seconds["database"] = 0.0
    cache.to_document = clock._timed(cache.to_document, "document converter")
    for owner, names in ((cache, ("save_documents",)), (collection.Collection, ("find", "bulk_write", "create_index")),
                         (cursor.Cursor, ("next", "__next__"))):
        for name in names:
            setattr(owner, name, clock._timed(getattr(owner, name), "database"))


def split(clock, total):
    parts = {k: v for k, v in clock.seconds.items()}
    rest = total - sum(parts.values())
    text = ", ".join(f"{k} {v:.2f} s" for k, v in parts.items())
    return f"{text}, core {rest:.2f} s"


def clocked(clock, label, fn):
    clock.reset()
    start = time.perf_counter()
    fn()
    total = time.perf_counter() - start
    print(f"  {label} (clocked run, {total:.2f} s): {split(clock, total)}")


def one_day(bonds, days):
    """The one-day inputs of the middle of the window, from the same tables the daily loop reads."""
    start, end = days[100], days[103]
    valuations = bf._get_china_bond_valuation(bonds, start, end)
    data = bf.collect_data(bonds, start, end, valuations)
    principal = bf.calc_daily_holding_returns(valuations)[2]
    trading = data[5]
    return reference.day_inputs(data, valuations, principal, trading[1], trading[2])


def loop_inputs(bonds, days):
    """The daily loop's nine arguments for the bonds over the window."""
    valuations = bf._get_china_bond_valuation(bonds, days[0], days[-1])
    data = bf.collect_data(bonds, days[0], days[-1], valuations)
    principal = bf.calc_daily_holding_returns(valuations)[2]
    return (data[0], valuations, data[1], data[2], data[3], data[4], data[5], principal, data[7])


def same_terms(ours, theirs):
    """Equal to 1e-10, whatever the row order; anything else stops the benchmark."""
    pd.testing.assert_frame_equal(ours.sort_index(), theirs.sort_index(), check_names=False, rtol=1e-10,
                                  atol=1e-15)


def bench_one_day(bonds, days):
    inputs = one_day(bonds, days)
    ours = bf.calc_one_day_attribution_terms(*inputs)
    same_terms(ours, reference.one_day_terms(*inputs))
    same_terms(reference.one_day_terms_bond_by_bond(*inputs), reference.one_day_terms(*inputs))
    label = f"one day's terms of {len(ours)} bonds"
    seconds = compare(label, lambda: bf.calc_one_day_attribution_terms(*inputs),
                      lambda: reference.one_day_terms(*inputs), repeat=7)
    RATIOS.append((label, *seconds, "fair reference", 3.0))
    transcription = median_of(lambda: reference.one_day_terms_bond_by_bond(*inputs), repeat=3)
    print(f"  the bond-by-bond transcription (no yardstick): {transcription * 1e3:.1f} ms")


def bench_daily_loop(index_bonds, days):
    inputs = loop_inputs(index_bonds, days)
    ours = bf.calc_daily_attribution_terms(*inputs)
    same_terms(ours, reference.daily_terms(*inputs))
    phases = {}
    reference.daily_terms(*inputs, phases=phases)
    label = f"daily loop, {len(index_bonds)} bonds x {len(days)} days"
    seconds = compare(label, lambda: bf.calc_daily_attribution_terms(*inputs), lambda: reference.daily_terms(*inputs),
                      repeat=3, unit="s")
    RATIOS.append((label, *seconds, "fair reference", None))
    print(f"  reference split: {split_phases(phases)}")


def split_phases(phases):
    return ", ".join(f"{name} {seconds:.2f} s" for name, seconds in phases.items())


def bench_index_year(days):
    ours = bf.calc_bond_index_attributions(INDEX, days[0], days[-1])
    phases = {}
    data = reference.index_data(INDEX, days[0], days[-1], phases)
    theirs = reference.index_attributions(data, phases)
    same_terms(ours[0], theirs[0])
    for mine, expected in zip(ours[1:], theirs[1:]):
        pd.testing.assert_frame_equal(mine, expected, check_names=False, rtol=1e-10, atol=1e-15)
    members = ours[0].index.get_level_values(0).nunique()

    def reference_year():
        return reference.index_attributions(reference.index_data(INDEX, days[0], days[-1]))

    label = f"index {INDEX}: {members} bonds x {len(days)} days, computed"
    ours_seconds, reference_seconds = compare(label, lambda: bf.calc_bond_index_attributions(INDEX, days[0], days[-1]),
                                              reference_year, repeat=3, unit="s")
    RATIOS.append((label, ours_seconds, reference_seconds, "fair reference", 5.0))
    fetch = median_of(lambda: reference.index_data(INDEX, days[0], days[-1]), repeat=3)
    arithmetic = median_of(lambda: reference.index_attributions(data), repeat=3)
    fetch_memory = peak_memory(lambda: reference.index_data(INDEX, days[0], days[-1]))
    print(f"  reference split: market data and builder {fetch:.2f} s (peak memory {fetch_memory / 2**20:.1f} MiB), "
          f"arithmetic {arithmetic:.2f} s; in one run: {split_phases(phases)}")

    # The floor: the client calls the module makes, and the repricing of every bond-day.
    market_data = median_of(lambda: reference._index_market_data(INDEX, days[0], days[-1]), repeat=3)
    repricing = []
    for _ in range(3):
        run = {}
        reference.index_attributions(data, run)
        repricing.append(run["repricing"])
    floor = market_data + float(np.median(repricing))
    print(f"  floor: market data {market_data:.2f} s + repricing {np.median(repricing):.2f} s = {floor:.2f} s")
    RATIOS.append((f"index {INDEX}, computed, over its floor", ours_seconds, floor, "market data + repricing",
                   1 / 4.0))


def print_ratios():
    """This run's ratios side by side: how many times faster ours is than each reference, and how
    many times its floor the index year takes."""
    print("fair ratios (medians of this run):")
    for label, ours, yardstick, what, target in RATIOS:
        if what == "fair reference":
            ratio, goal = yardstick / ours, "" if target is None else f"target >= {target:g}x"
            met = target is None or ratio >= target
        else:
            ratio, goal = ours / yardstick, f"ours / floor, target under {1 / target:g}x"
            met = ratio < 1 / target
        verdict = "" if not goal else ("  met" if met else "  NOT met")
        print(f"  {label:<52} ours {ours:7.3f} s  {what} {yardstick:7.3f} s  {ratio:6.2f}x  {goal}{verdict}")


def portfolio(market, days, rng):
    """N_PORTFOLIO fixed-rate bonds valued every day of the window, weights drifting a little."""
    valuations = market.table("bond_valuations")
    window = valuations.loc[valuations["date"].between(days[0], days[-1])
                            & (valuations["valuation_type"].fillna("short") == "short")]
    counts = window.groupby("order_book_id")["date"].nunique()
    info = market.table("bond_basic_info").set_index("order_book_id")
    full = [b for b in counts.index[counts == len(days)] if info.loc[b, "coupon_method"] == "fixed_rate"]
    chosen = rng.choice(full, N_PORTFOLIO, replace=False)
    raw = rng.uniform(0.5, 1.5, N_PORTFOLIO) * np.exp(np.cumsum(rng.normal(0, 0.01, (len(days), N_PORTFOLIO)), axis=0))
    table = pd.DataFrame(raw / raw.sum(axis=1, keepdims=True), index=pd.DatetimeIndex(days, name="date"),
                         columns=pd.Index(chosen, name="order_book_id"))
    weights = table.iloc[:-1].stack().reorder_levels(["order_book_id", "date"]).sort_index()
    returns = market.table("returns").pivot(index="date", columns="order_book_id", values="return")
    held = table.iloc[:-1].set_axis(days[1:])
    daily_returns = (held * returns.reindex(index=days[1:], columns=chosen)).sum(axis=1)
    return weights, daily_returns


def main():
    started = time.perf_counter()
    market = sample.build(seed=11, n_stocks=20, n_hk_stocks=2, n_funds=2, n_convertibles=2, n_bonds=N_BONDS,
                          start="2022-12-01", end="2024-01-31")
    movarex.use_market(market)
    cache.configure(None)
    bank = pd.DatetimeIndex(market.bank_calendar)
    days = bank[(bank >= "2023-01-03")][:N_DAYS]
    bonds = market.table("bond_basic_info")["order_book_id"].tolist()
    print(f"sample market of {N_BONDS} bonds built in {time.perf_counter() - started:.1f} s")

    bench_one_day(bonds, days)
    index_bonds = sorted(market.table("index_weights").query("index_id == @INDEX")["order_book_id"].unique())
    bench_daily_loop(index_bonds, days)
    bench_index_year(days)
    print_ratios()

    def index_year():
        return bf.calc_bond_index_attributions(INDEX, days[0], days[-1])

    weights, daily_returns = portfolio(market, days, np.random.default_rng(0))

    def end_to_end():
        with analysis_context.analysis():
            return bf.multiperiod_bond_factor_attribution(weights.copy(), daily_returns, INDEX)

    result = end_to_end()
    compound = (1 + daily_returns).prod() - 1
    assert abs(result["bond_factor_attribution"][0]["portfolio"] - compound) < 1e-6
    seconds = best_of(end_to_end, repeat=2)
    print(f"{f'{N_PORTFOLIO}-bond portfolio against the index, {N_DAYS} days':<48} {seconds:9.2f} s")

    server = ferretdb.FerretDB(ferretdb.locate()).start()
    cache_days = days[:N_CACHED_DAYS]

    def through_cache(database):
        cache.configure(server.uri, database)
        try:
            start = time.perf_counter()
            cold = bf.get_bond_index_attributions(INDEX, cache_days[0], cache_days[-1])
            cold_seconds = time.perf_counter() - start
            start = time.perf_counter()
            warm = bf.get_bond_index_attributions(INDEX, cache_days[0], cache_days[-1])
            warm_seconds = time.perf_counter() - start
        finally:
            cache.configure(None)
        for a, b in zip(cold, warm):
            pd.testing.assert_frame_equal(a, b)
        return cold_seconds, warm_seconds

    try:
        cold, warm = through_cache("bench_bond_factor_1")
        print(f"{f'index through the cache, {N_CACHED_DAYS} days':<48} cold {cold:7.2f} s   warm {warm:7.2f} s")

        print("where the time goes:")
        clock = Clock()
        clock.install()
        with_database_clock(clock)
        clocked(clock, f"index, {N_DAYS} days, computed", index_year)
        clocked(clock, f"the reference's index, {N_DAYS} days",
                lambda: reference.index_attributions(reference.index_data(INDEX, days[0], days[-1])))
        clocked(clock, f"{N_PORTFOLIO}-bond portfolio end to end", end_to_end)
        cache.configure(server.uri, "bench_bond_factor_2")
        try:
            clocked(clock, f"index through the cache, {N_CACHED_DAYS} days, cold",
                    lambda: bf.get_bond_index_attributions(INDEX, cache_days[0], cache_days[-1]))
            clocked(clock, f"index through the cache, {N_CACHED_DAYS} days, warm",
                    lambda: bf.get_bond_index_attributions(INDEX, cache_days[0], cache_days[-1]))
        finally:
            cache.configure(None)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
