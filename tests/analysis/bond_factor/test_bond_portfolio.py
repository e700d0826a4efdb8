"""The portfolio daily layer, the multi-period entry and its result, on small tables and on random
portfolios of the consistent sample market (no cache database: the index is computed directly)."""
import copy

import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis.bond_factor import attribution as bf
from kestrum.analysis.context import analysis_context

T = pd.Timestamp
INDEX = "CB0001.INDX"
FACTORS = ["holding_return", "interest_rate_return", "coupon_return", "carry_return", "spread_return",
           "residual_return"]
TENORS = ["3M", "6M", "1Y", "3Y", "5Y", "7Y", "10Y", "30Y"]


def keyed(rows, names=("order_book_id", "date")):
    index = pd.MultiIndex.from_tuples([(b, T(d)) for b, d, *_ in rows], names=list(names))
    return index, [r[2:] for r in rows]


def weights(rows):
    index, values = keyed(rows)
    return pd.Series([v[0] for v in values], index=index, dtype=float)


def test_bucket_weights_and_weight_averaged_spreads():
    exposures_index, cells = keyed([("A", "2023-01-04", 1, 0), ("B", "2023-01-04", 1, 0), ("C", "2023-01-04", 0, 1),
                                    ("D", "2023-01-05", 1, 0), ("A", "2023-01-05", 1, 0)])
    exposures = pd.DataFrame(cells, index=exposures_index, columns=["城投债-AA", "产业债-AAA"], dtype=float)
    held = weights([("A", "2023-01-04", 0.3), ("B", "2023-01-04", 0.1), ("D", "2023-01-05", 0.2),
                    ("A", "2023-01-05", 0.6), ("E", "2023-01-06", 0.5)])
    spreads = weights([("A", "2023-01-04", 0.01), ("B", "2023-01-04", 0.03), ("C", "2023-01-04", 0.05),
                       ("A", "2023-01-05", 0.02), ("A", "2023-01-09", 0.04)])
    sector_weights, sector_spreads = bf.calc_sector_spread_return(held, exposures, spreads)
    # D holds weight without a spread return: it counts in the bucket's weight and in the shares.
    expected_weights = pd.DataFrame({"城投债-AA": [0.4, 0.8, 0.0], "产业债-AAA": [0.0, 0.0, 0.0]},
                                    index=pd.DatetimeIndex(["2023-01-04", "2023-01-05", "2023-01-06"], name="date"))
    pd.testing.assert_frame_equal(sector_weights, expected_weights)
    expected_spreads = pd.DataFrame({"城投债-AA": [0.75 * 0.01 + 0.25 * 0.03, 0.75 * 0.02, 0.0, 0.0],
                                     "产业债-AAA": [0.0, 0.0, 0.0, 0.0]},
                                    index=pd.DatetimeIndex(["2023-01-04", "2023-01-05", "2023-01-06", "2023-01-09"],
                                                           name="date"))
    pd.testing.assert_frame_equal(sector_spreads, expected_spreads, rtol=1e-15)


def test_bucket_inputs_of_other_kinds_are_refused():
    held = weights([("A", "2023-01-04", 0.3)])
    exposures = pd.DataFrame({"x": [1.0]}, index=held.index)
    with pytest.raises(TypeError):
        bf.calc_sector_spread_return(held.to_frame(), exposures, held)
    with pytest.raises(TypeError, match="bond_weights"):
        bf.calc_sector_spread_return(held.droplevel(0), exposures, held)
    with pytest.raises(ValueError, match="repeats"):
        bf.calc_sector_spread_return(pd.concat([held, held]), exposures, held)


def valued_bonds(market, start, end):
    valuations = market.table("bond_valuations")
    window = valuations.loc[(valuations["date"] >= T(start)) & (valuations["date"] <= T(end))]
    info = market.table("bond_basic_info").set_index("order_book_id")
    ids = window["order_book_id"].unique()
    return [b for b in ids if info.loc[b, "coupon_method"] != "floating_rate"]


def random_weights(market, rng, n, start="2023-01-31", end="2023-03-30"):
    """Weights of n bonds over the position dates, a few positions missing."""
    bonds = rng.choice(valued_bonds(market, start, end), size=n, replace=False)
    bank = market.bank_calendar
    dates = bank[(bank >= start) & (bank <= end)]
    raw = pd.DataFrame(rng.uniform(0.5, 1.5, (len(dates), n)), index=pd.DatetimeIndex(dates, name="date"),
                       columns=pd.Index(bonds, name="order_book_id"))
    raw = raw.mask(rng.random(raw.shape) < 0.05)
    table = raw.div(raw.sum(axis=1), axis=0)
    return table.stack().reorder_levels(["order_book_id", "date"]).sort_index()


@pytest.mark.parametrize("seed", [1, 2])
def test_the_daily_layer_weights_the_terms_as_pandas_does(sample_bonds, bond_reference, seed):
    held = random_weights(sample_bonds, np.random.default_rng(seed), 8)
    held = held.drop(held.index[held.index.get_level_values("date") == T("2023-02-15")])  # a date without weights
    start, end = "2023-02-01", "2023-03-31"
    ours = bf.daily_holding_factor_attribution(held, start, end)
    terms, buckets, krd = bf.daily_bond_factor_attribution_terms(list(held.index.get_level_values(0).unique()),
                                                                  start, end)
    after = movarex.bond.get_next_trading_date(held.index.levels[1][-1])
    theirs = bond_reference.portfolio_layer(held, terms, buckets, krd, after)
    for mine, reference in zip(ours, theirs):
        pd.testing.assert_frame_equal(mine, reference.sort_index(), check_names=False, check_freq=False,
                                      rtol=1e-12, atol=1e-16)
    attributions = ours[0]
    np.testing.assert_allclose(attributions["holding_return"], attributions["coupon_return"]
                               + attributions["clean_return"], atol=1e-15)
    np.testing.assert_allclose(attributions["clean_return"], attributions[["carry_return", "interest_rate_return",
                                                                           "spread_return", "residual_return"]].sum(axis=1),
                               atol=1e-15)


@pytest.mark.parametrize("index", ["CB0001.INDX", "CB0003.INDX"])
def test_an_index_window_matches_the_reference_computed_at_once(sample_bonds, bond_reference, index):
    start, end = "2023-02-01", "2023-03-31"
    ours = bf.calc_bond_index_attributions(index, start, end)
    theirs = bond_reference.index_attributions(bond_reference.index_data(index, start, end))
    pd.testing.assert_frame_equal(ours[0].sort_index(), theirs[0].sort_index(), check_names=False, rtol=1e-11,
                                  atol=1e-15)
    for mine, reference in zip(ours[1:], theirs[1:]):
        pd.testing.assert_frame_equal(mine, reference, check_names=False, rtol=1e-11, atol=1e-15)


def test_weights_move_to_the_next_date_of_their_own_list(sample_bonds):
    bank = sample_bonds.bank_calendar
    t1, t2, t3, t4 = bank[(bank >= "2023-03-01")][:4]
    bond = valued_bonds(sample_bonds, t1, t4)[0]
    held = weights([(bond, t1, 0.4), (bond, t3, 0.6)])
    attributions, sector_weights, _, krd_duration = bf.daily_holding_factor_attribution(held, t2, t3)
    terms = bf.daily_bond_factor_attribution_terms([bond], t2, t3)[0].loc[bond]
    moved = attributions.loc[bond]
    assert (moved.loc[t2] == 0).all()  # t1's weights earn on t3, the next date of the weights' list
    pd.testing.assert_series_equal(moved.loc[t3], (terms.loc[t3] * 0.4).fillna(0.0))
    assert (moved.loc[t4] == 0).all()  # t3's weights earn on the trading date after it, where no term is
    # A weight counts in a bucket on a date the bond has a bucket row: t4 lies after the window.
    assert list(sector_weights.index) == [t2, t3, t4] and sector_weights.sum(axis=1).tolist() == [0.0, 0.4, 0.0]
    krd = bf.daily_bond_factor_attribution_terms([bond], t2, t3)[2].loc[bond]
    assert list(krd_duration.index) == [t2, t3]
    pd.testing.assert_series_equal(krd_duration.loc[t2], krd.loc[t1] * 0.4, check_names=False)
    assert (krd_duration.loc[t3] == 0).all()


# the entry -------------------------------------------------------------------------------------------
def portfolio_returns(market, held, start="2023-02-01", end="2023-03-31"):
    """The portfolio's own daily returns: its weighted holding returns, so that linking must give
    back their compound return."""
    attributions = bf.daily_holding_factor_attribution(held, start, end)[0]
    daily = attributions["holding_return"].groupby(level="date").sum()
    bank = market.bank_calendar
    return daily.reindex(bank[(bank >= start) & (bank <= end)], fill_value=0.0)


def check_result(result, held, daily_returns):
    assert list(result) == ["bond_factor_attribution", "spread_return_attribution", "krd_attribution",
                            "bond_factor_individual_attribution"]
    factors = result["bond_factor_attribution"]
    assert [f["factor"] for f in factors] == FACTORS
    assert list(factors[1]) == ["factor", "portfolio", "benchmark", "children", "active"]
    assert list(factors[4]) == ["factor", "portfolio", "benchmark", "active", "children"]
    by_name = {f["factor"]: f for f in factors}
    for side in ("portfolio", "benchmark", "active"):
        parts = sum(by_name[name][side] for name in FACTORS[1:])
        assert by_name["holding_return"][side] == pytest.approx(parts, abs=1e-13)
        for child in by_name["interest_rate_return"]["children"]:
            assert child["active"] == child["portfolio"] - child["benchmark"]
    compound = (1 + daily_returns).prod() - 1
    assert by_name["holding_return"]["portfolio"] == pytest.approx(compound, abs=1e-13)

    spread = result["spread_return_attribution"]
    total = spread["sector_credit"][-1]
    assert spread["credit_sector"][-1] is total and total["classification"] == "汇总" and "children" not in total
    selection, allocation = (child["active"] for child in by_name["spread_return"]["children"])
    assert total["active_return"] == pytest.approx(selection + allocation, abs=1e-15)
    for groups in (spread["sector_credit"], spread["credit_sector"]):
        assert sum(g["active_return"] for g in groups[:-1]) == pytest.approx(total["active_return"], abs=1e-14)
        assert sum(g["portfolio_weight"] for g in groups[:-1]) == pytest.approx(total["portfolio_weight"], abs=1e-14)

    bonds = result["bond_factor_individual_attribution"]
    assert [b["weight"] for b in bonds] == sorted(b["weight"] for b in bonds)
    for name in FACTORS:
        assert sum(b[name] for b in bonds) == pytest.approx(by_name[name]["portfolio"], abs=1e-13)
    assert list(result["krd_attribution"]["krd_return"]) == TENORS
    assert sum(result["krd_attribution"]["krd_return"].values()) == pytest.approx(
        by_name["interest_rate_return"]["children"][0]["portfolio"], abs=1e-13)


@pytest.mark.parametrize("seed", [3, 4])
def test_random_portfolios_against_the_index_add_up(sample_bonds, no_cache, seed):
    held = random_weights(sample_bonds, np.random.default_rng(seed), 10)
    daily_returns = portfolio_returns(sample_bonds, held)
    with analysis_context.analysis() as ctx:
        result = bf.multiperiod_bond_factor_attribution(held.sample(frac=1.0, random_state=seed), daily_returns, INDEX)
        stages = [e["text"] for e in ctx.progress if e["event"] == "stage"]
        assert stages == ["组合分析", "基准分析", "利差分解", "多期结果合并"]
        assert not [e for e in ctx.progress if e["event"] == "start"]  # the open analysis takes the reports
    check_result(result, held, daily_returns)
    bonds = result["bond_factor_individual_attribution"]
    symbols = sample_bonds.table("bond_basic_info").set_index("order_book_id")["abbrev_symbol"]
    assert all(b["symbol"] == symbols[b["order_book_id"]] for b in bonds)
    assert set(b["order_book_id"] for b in bonds) == set(held.index.get_level_values(0))
    groups = result["spread_return_attribution"]["sector_credit"]
    assert all(g["benchmark_weight"] > 0 for g in groups[:-1])


class RecordingContext:
    """An analysis context with no analysis open, recording its scope and stage reports."""

    def __init__(self):
        self.events = []
        self.logger = analysis_context.logger

    def __bool__(self):
        return False

    def do(self, progress_count, name):
        context = self

        class Scope:
            def __enter__(self):
                context.events.append(("enter", name, progress_count))

            def __exit__(self, *exc):
                context.events.append(("exit", exc[0]))

        return Scope()

    def report_progress(self, text):
        self.events.append(("stage", text))


def test_without_an_analysis_the_entry_opens_its_own_scope(sample_bonds, no_cache, monkeypatch):
    held = random_weights(sample_bonds, np.random.default_rng(5), 4)
    context = RecordingContext()
    monkeypatch.setattr(bf, "analysis_context", context)
    bf.multiperiod_bond_factor_attribution(held, portfolio_returns(sample_bonds, held), None)
    assert context.events == [("enter", "bond_factor_analysis", 4), ("stage", "组合分析"), ("stage", "基准分析"),
                              ("stage", "利差分解"), ("stage", "多期结果合并"), ("exit", None)]
    context.events.clear()
    with pytest.raises(IndexError):
        bf.multiperiod_bond_factor_attribution(held, pd.Series(dtype=float), None)
    assert context.events[0][0] == "enter" and context.events[-1] == ("exit", IndexError)


def test_missing_sides_are_zero(sample_bonds, no_cache, analysis):
    bank = sample_bonds.bank_calendar
    daily_returns = pd.Series(0.001, index=bank[(bank >= "2023-03-01") & (bank <= "2023-03-10")])
    both = bf.multiperiod_bond_factor_attribution(None, daily_returns, None)
    assert all(f["portfolio"] == 0 and f["benchmark"] == 0 for f in both["bond_factor_attribution"])
    assert both["krd_attribution"] == {"krd_duration": dict.fromkeys(TENORS, 0.0), "krd_return": dict.fromkeys(TENORS, 0.0)}
    assert both["bond_factor_individual_attribution"] == []
    sectors = both["spread_return_attribution"]["sector_credit"]
    assert [g["classification"] for g in sectors] == ["其他", "汇总"]
    assert [c["classification"] for c in sectors[0]["children"]] == ["AAA"]
    index_only = bf.multiperiod_bond_factor_attribution(None, daily_returns, INDEX)
    for item in index_only["bond_factor_attribution"]:
        assert item["portfolio"] == 0 and item["active"] == -item["benchmark"]
    assert index_only["bond_factor_attribution"][0]["benchmark"] != 0


def test_leverage_scales_the_weights_by_return_day(sample_bonds, no_cache, analysis):
    held = random_weights(sample_bonds, np.random.default_rng(6), 4)
    daily_returns = portfolio_returns(sample_bonds, held)
    plain = bf.multiperiod_bond_factor_attribution(held.copy(), daily_returns, None)
    doubled = bf.multiperiod_bond_factor_attribution(held.copy(), daily_returns, None, leverage_ratio=2)
    for a, b in zip(plain["bond_factor_individual_attribution"], doubled["bond_factor_individual_attribution"]):
        assert b["weight"] == 2 * a["weight"] and b["holding_return"] == pytest.approx(2 * a["holding_return"], rel=1e-12)
    # A multiplier per return day applies to the position date before it; given for every calendar
    # day, the position takes the value of the return day that follows it.
    days = pd.date_range("2023-01-31", "2023-04-28")
    ratio = pd.Series(np.where(days.day % 2 == 0, 2.0, 3.0), index=days)
    saved = ratio.copy()
    weighted = bf.multiperiod_bond_factor_attribution(held.copy(), daily_returns, None, leverage_ratio=ratio)
    assert ratio.equals(saved)
    bank = sample_bonds.bank_calendar
    next_day = pd.Series(bank[1:], index=bank[:-1])
    dates = held.index.get_level_values("date")
    multiplier = np.where(next_day[dates].dt.day % 2 == 0, 2.0, 3.0)
    mean = (held * multiplier).groupby(level="order_book_id").mean()
    assert {b["order_book_id"]: b["weight"] for b in weighted["bond_factor_individual_attribution"]} == pytest.approx(
        mean.to_dict(), rel=1e-15)
    with pytest.raises(KeyError):
        bf.multiperiod_bond_factor_attribution(held.copy(), daily_returns, None, leverage_ratio=ratio.iloc[:5])


def test_the_callers_weights_are_sorted_in_place(sample_bonds, no_cache, analysis):
    held = random_weights(sample_bonds, np.random.default_rng(7), 3)
    shuffled = held.sample(frac=1.0, random_state=1)
    bf.multiperiod_bond_factor_attribution(shuffled, portfolio_returns(sample_bonds, held), None)
    assert shuffled.index.equals(held.index)


def test_a_benchmark_day_without_terms_counts_as_zero(sample_bonds, no_cache, analysis, monkeypatch):
    held = random_weights(sample_bonds, np.random.default_rng(8), 4)
    daily_returns = portfolio_returns(sample_bonds, held)
    full = bf.get_bond_index_attributions(INDEX, daily_returns.index[0], daily_returns.index[-1])
    gap = daily_returns.index[3]
    kept = tuple(t.loc[t.index.get_level_values("date") != gap] for t in full)
    monkeypatch.setattr(bf, "get_bond_index_attributions", lambda *args: kept)
    result = bf.multiperiod_bond_factor_attribution(held, daily_returns, INDEX)
    benchmark_returns = bf.get_benchmark_daily_return("index", INDEX, daily_returns.index)
    linking = bf.linking_coef(benchmark_returns, daily_returns * 0)
    daily = kept[0]["holding_return"].groupby(level="date").sum()
    expected = (daily.reindex(linking.index, fill_value=0.0) * linking).sum()
    assert result["bond_factor_attribution"][0]["benchmark"] == pytest.approx(expected, abs=1e-15)


def test_the_entry_refuses_a_benchmark_that_is_no_text(sample_bonds, no_cache, analysis):
    held = random_weights(sample_bonds, np.random.default_rng(9), 2)
    with pytest.raises(TypeError, match=r"Argument 'benchmark' has incorrect type \(expected str, got list\)"):
        bf.multiperiod_bond_factor_attribution(held, portfolio_returns(sample_bonds, held), [INDEX])
