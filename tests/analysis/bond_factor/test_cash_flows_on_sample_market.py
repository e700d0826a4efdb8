"""On the sample bond market every bond-day that the cash-flow builder tables prices back: the cash
flow the builder serves, priced at the day's short yield, is the day's short dirty price, and the
day's modified duration, key-rate durations and effective convexity follow from the same pricing.
Checked on every tabled bond-day of a market that holds every kind of bond the builder tables;
a failure names the bond-days that fail."""
import numpy as np
import pandas as pd
import pytest

import movarex
from _helpers import assert_every_case, sample_bond_market
from kestrum.analysis.bond_factor import attribution as bf
from movarex import _sample_bonds
from movarex.bond import KEY_RATE_TENORS

FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
          "maturity_year", "initial_maturity_date", "par_value"]
KRD = list(KEY_RATE_TENORS)
FACTS = ["coupon_method", "regular", "with_option", "rebuild", "prepayment", "maturity_date", "short_maturity_date"]
STEP, WIDE_STEP = 1e-6, 1e-4  # a second difference needs a wider step than the first
SHIFTS = (0.0, STEP, -STEP, WIDE_STEP, -WIDE_STEP)
KINDS = {"plain", "zero-coupon", "amortising", "irregular term", "maturity extended",
         "to its exercise date on the initial schedule", "to its exercise date after a coupon reset",
         "on or after its exercise date"}


def kind_of(facts):
    """What kind of bond-day a table row is, by the facts the builder tabled."""
    ahead = facts["short_maturity_date"] < facts["maturity_date"]
    option = facts["with_option"]
    return pd.Series(np.select(
        [facts["coupon_method"] == "zero_coupon", option & ahead & ~facts["rebuild"], option & ahead,
         option, facts["prepayment"], ~facts["regular"], facts["rebuild"]],
        ["zero-coupon", "to its exercise date on the initial schedule", "to its exercise date after a coupon reset",
         "on or after its exercise date", "amortising", "irregular term", "maturity extended"], "plain"),
        index=facts.index)


def yield_move_per_key_rate(ttm):
    """How much a bond's yield moves when one key spot rate moves by one: the treasury curve moves
    with the spot rates, each valuation curve with the treasury curve, and the bond's yield is its
    curve read at its remaining term. One column per key rate."""
    moves = _sample_bonds.treasury_ytm_from_spot(np.eye(len(KRD))) - _sample_bonds.treasury_ytm_from_spot(
        np.zeros(len(KRD)))
    return np.column_stack([np.interp(ttm, _sample_bonds.CURVE_YEARS, move) for move in moves])


@pytest.fixture(scope="module")
def bond_days():
    """Every tabled bond-day of every trading date: the builder's facts, the day's valuation and
    exposures, and the served cash flow priced at the short yield and at yields shifted by SHIFTS."""
    market = sample_bond_market(seed=11, end="2023-12-31", n_funds=10, n_bonds=200)
    bf.CashFlowBuilder.cash_flow_cache.clear()
    with movarex.use_market(market):
        ids = list(market.table("bond_basic_info")["order_book_id"])
        infos = movarex.bond.get_basic_info(ids, fields=FIELDS)
        infos.loc[infos["coupon_frequency"] == 0, "coupon_method"] = "zero_coupon"
        dates = pd.DatetimeIndex(movarex.bond.get_trading_dates(market.first_date, market.last_date))
        valuation = movarex.bond.get_valuation(ids, dates[0], dates[-1], fields=[
            "time_to_maturity", "ytm", "dirty_price_eod", "curve_name", "modified_duration"])
        exposure = movarex.bond.get_exposure(ids, dates[0], dates[-1])
        builder = bf.CashFlowBuilder(ids, infos, valuation, dates)
        keys, prices = [], []
        for date in dates:
            for bond, (flow, regular) in builder.get_cash_flow_at(date).items():
                frequency = infos.loc[bond, "coupon_frequency"] if regular else None
                ytm = valuation.at[(bond, date), "ytm"]
                keys.append((bond, date))
                prices.append([np.nan if flow is None else bf.ytm_price(flow, ytm + shift, frequency)
                               for shift in SHIFTS])
        facts = pd.concat({date: table[FACTS] for date, table in builder.bond_information_dict.items()},
                          names=["date", "order_book_id"]).swaplevel().sort_index()
    bf.CashFlowBuilder.cash_flow_cache.clear()
    index = pd.MultiIndex.from_tuples(keys, names=["order_book_id", "date"])
    priced = pd.DataFrame(prices, index=index, columns=["priced", "up", "down", "wide_up", "wide_down"])
    days = priced.join(facts).join(valuation).join(exposure)
    days.insert(0, "kind", kind_of(days))
    return days


def shown(days, *columns):
    return days[["kind", "short_maturity_date", *columns]]


def test_every_kind_of_tabled_bond_takes_part(bond_days):
    assert len(bond_days) > 30_000
    assert set(bond_days["kind"]) == KINDS


def test_served_cash_flow_prices_back_to_the_short_dirty_price(bond_days):
    error = (bond_days["priced"] / bond_days["dirty_price_eod"] - 1.0).abs()
    assert_every_case(shown(bond_days, "ytm", "dirty_price_eod", "priced").assign(error=error), error <= 1e-9,
                      "served cash flow priced at the short ytm against the short dirty price")


def test_duration_and_convexity_are_the_derivatives_of_the_same_pricing(bond_days):
    price = bond_days["priced"]
    duration = -(bond_days["up"] - bond_days["down"]) / (2 * STEP * price)
    convexity = (bond_days["wide_up"] + bond_days["wide_down"] - 2 * price) / (WIDE_STEP ** 2 * price)
    cases = shown(bond_days, "modified_duration", "effective_convexity").assign(
        priced_duration=duration, priced_convexity=convexity)
    assert_every_case(cases, np.isclose(bond_days["modified_duration"], duration, rtol=1e-6, atol=0.0),
                      "modified duration against the served cash flow's")
    assert_every_case(cases, np.isclose(bond_days["effective_convexity"], convexity, rtol=1e-5, atol=1e-6),
                      "effective convexity against the served cash flow's")


def test_key_rate_durations_split_the_duration_by_how_each_key_rate_moves_the_yield(bond_days):
    price = bond_days["priced"]
    duration = -(bond_days["up"] - bond_days["down"]) / (2 * STEP * price)
    expected = duration.to_numpy()[:, None] * yield_move_per_key_rate(bond_days["time_to_maturity"].to_numpy())
    krd = bond_days[KRD].to_numpy(dtype=float)
    cases = shown(bond_days, "time_to_maturity", *KRD).assign(priced_duration=duration)
    assert_every_case(cases, np.isclose(krd, expected, rtol=1e-6, atol=1e-9).all(axis=1),
                      "key-rate durations against the served cash flow's duration times the yield's move")
    assert_every_case(cases, np.isclose(krd.sum(axis=1), bond_days["modified_duration"], rtol=1e-9, atol=0.0),
                      "key-rate durations summed against the modified duration")
