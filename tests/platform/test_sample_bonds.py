"""The generated bond market holds together the way real valuations do: prices are the cash
flows discounted at the yield, durations are the derivatives of that price, principal follows
the repayment schedule, indexes are their weighted members."""
import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.marketdata import bond_data, index_weight_data
from _helpers import active_market, sample_bond_market
from movarex import _sample_bonds
from movarex.bond import KEY_RATE_TENORS
from pandas_reference import ytm_price

TREASURY = "中债国债收益率曲线"
KRD = list(KEY_RATE_TENORS)
KEYS = list(KEY_RATE_TENORS.values())


@pytest.fixture(scope="module")
def bonds():
    return sample_bond_market(seed=11, end="2023-12-31", n_funds=10, n_bonds=200)


market = active_market("bonds")


def times_to_payment(flow, day):
    """Payments after `day`, by time in years: whole days over the days of the payment's year."""
    dates = flow.index.get_level_values("date")
    days = (dates - day).days.to_numpy()
    leap = dates.is_leap_year
    ahead = days > 0
    return flow.to_numpy()[ahead], days[ahead] / np.where(leap, 366.0, 365.0)[ahead]


def price(amounts, times, ytm, frequency):
    return ytm_price(pd.Series(amounts, index=times), ytm, frequency)


@pytest.fixture(scope="module")
def cases(bonds):
    """Random (bond, day) short valuations whose day already values the bond on its expected
    cash flow: after its last exercise date and its last coupon fixing inside the market."""
    with movarex.use_market(bonds):
        info = bonds.table("bond_basic_info").set_index("order_book_id")
        last = bonds.last_date
        changes = pd.concat([
            bonds.table("bond_options").query("clause_type in ['回售', '赎回']").set_index("order_book_id")["exec_date"],
            bonds.table("bond_info_adjustments").set_index("order_book_id")["publish_date"]])
        cutoff = changes[changes <= last].groupby(level=0).max()
        rows = movarex.bond.get_valuation(list(info.index), bonds.first_date, last).reset_index()
        rows = rows.loc[rows["date"] >= rows["order_book_id"].map(cutoff).fillna(pd.Timestamp.min)]
        picked = rows.sample(400, random_state=5)
        flows = movarex.bond.get_expected_cash_flow(list(info.index))["total_payment"]
    result = []
    for row in picked.itertuples(index=False):
        bond = info.loc[row.order_book_id]
        frequency = None if bond.maturity_year % 0.5 else bond.coupon_frequency
        amounts, times = times_to_payment(flows.loc[[row.order_book_id]], row.date)
        result.append((row, bond, frequency, amounts, times))
    return result


@pytest.fixture(scope="module")
def curve_points(bonds):
    """(curve name, curve type, date) -> (tenors, rates)."""
    table = bonds.table("bond_yield_curves")
    return {key: (g["tenor"].to_numpy(), g["rate"].to_numpy())
            for key, g in table.groupby(["curve_name", "curve_type", "date"], sort=False)}


def test_every_kind_of_bond_is_there(market):
    info = market.table("bond_basic_info").set_index("order_book_id")
    first, last = market.first_date, market.last_date
    assert set(info["coupon_frequency"]) == {0, 1, 2}
    assert set(info["coupon_method"]) == {"fixed_rate", "zero_coupon", "floating_rate"}
    assert ((info["coupon_frequency"] == 0) & (info["coupon_method"] == "fixed_rate")).any()
    assert info["coupon_rate"].isna().any() and 2.75 in set(info["maturity_year"])
    assert (info["initial_maturity_date"] != info["maturity_date"]).any()
    assert ((info["maturity_date"] > first) & (info["maturity_date"] <= last)).any()
    assert ((info["value_date"] > first) & (info["value_date"] <= last)).any()
    sectors = set(zip(info["sector1"], info["sector2"]))
    assert {("政府债券", "国债"), ("金融债", "政策性银行普通金融债"), ("金融债", "政策性银行次级金融债")} <= sectors
    assert {"城投债", "产业债"} <= set(info["sector1"])
    options = movarex.bond.get_options(list(info.index))
    assert {"回售", "赎回"} <= set(options["clause_type"])
    # bonds with options, and only they, have long valuations while an exercise date lies ahead
    long = movarex.bond.get_valuation(list(info.index), first, last, valuation_type="long")
    assert set(long.index.get_level_values("order_book_id")) <= set(options.index)
    resets = movarex.bond.get_basic_info_adjustment(list(info.index), groups="coupon_rate")
    assert (resets.groupby(level="order_book_id").size() > 1).any()
    repaid = movarex.bond.get_prepayment_info(list(info.index))
    assert (repaid.query("pay_type == '面值还本'").groupby(level="order_book_id").size() > 1).any()
    ratings = movarex.bond.get_valuation(list(info.index), first, last, fields="implied_credit_rate")
    assert "AA(2)" in set(ratings["implied_credit_rate"].dropna())
    assert (ratings.groupby(level="order_book_id")["implied_credit_rate"].nunique() > 1).any()


def test_dirty_price_is_the_remaining_cash_flow_priced_at_the_ytm(cases):
    for row, _, frequency, amounts, times in cases:
        assert row.dirty_price_eod == pytest.approx(price(amounts, times, row.ytm, frequency), rel=1e-12)
        assert row.clean_price + row.accrued_interest_eod == pytest.approx(row.dirty_price_eod, rel=1e-14)


def test_accrued_interest_runs_through_the_coupon_period(market, cases):
    flows = movarex.bond.get_expected_cash_flow(list({row.order_book_id for row, *_ in cases}))
    for row, bond, *_ in cases:
        if bond.coupon_method == "zero_coupon" or bond.coupon_frequency == 0:
            continue
        flow = flows.loc[row.order_book_id]
        dates = flow.index
        k = int(np.searchsorted(dates, row.date, side="right"))
        start = dates[k - 1] if k else bond.value_date
        length = (dates[k] - start).days
        expected = flow["interest_payment"].iloc[k] * ((row.date - start).days + 1) / length
        assert row.accrued_interest_eod == pytest.approx(expected, rel=1e-12)
        daily = flow["interest_payment"].iloc[k] / length
        assert row.accrued_interest_eod - row.accrued_interest_intraday == pytest.approx(daily, rel=1e-9)


def test_ytm_is_the_valuation_curve_at_the_remaining_term_plus_a_small_spread(cases, curve_points):
    for row, *_ in cases:
        at_term = np.interp(row.time_to_maturity, *curve_points[(row.curve_name, "yield_curve", row.date)])
        assert abs(row.ytm - at_term) < 0.002
        assert row.period_of_repayment == row.time_to_maturity


def test_durations_and_convexity_are_the_derivatives_of_the_same_pricing(market, cases, curve_points):
    h = 1e-5
    ids = list({row.order_book_id for row, *_ in cases})
    exposures = movarex.bond.get_exposure(ids, market.first_date, market.last_date)
    for row, _, frequency, amounts, times in cases:
        p0 = row.dirty_price_eod

        def at(shift):
            return price(amounts, times, row.ytm + shift, frequency)
        assert row.modified_duration == pytest.approx(-(at(h) - at(-h)) / (2 * h * p0), rel=1e-6)
        exposure = exposures.loc[(row.order_book_id, row.date)]
        wide = 1e-4  # a second difference needs a wider step than the first
        convexity = (at(wide) + at(-wide) - 2 * p0) / (wide * wide * p0)
        assert exposure["effective_convexity"] == pytest.approx(convexity, rel=1e-5, abs=1e-6)
        # bumping one key spot rate moves the treasury yield curve, hence the bond's valuation
        # curve and its yield at its remaining term
        spot_tenors, spot = curve_points[(TREASURY, "spot_rate_curve", row.date)]
        tenors, _ = curve_points[(row.curve_name, "yield_curve", row.date)]
        assert list(spot_tenors) == KEYS
        krd = []
        for k in range(len(KEYS)):
            bump = np.zeros(len(KEYS))
            bump[k] = h
            move = _sample_bonds.treasury_ytm_from_spot(spot + bump) - _sample_bonds.treasury_ytm_from_spot(spot)
            dy = np.interp(row.time_to_maturity, tenors, np.interp(tenors, _sample_bonds.CURVE_YEARS, move))
            krd.append(-(at(dy) - at(-dy)) / (2 * h * p0))
        np.testing.assert_allclose(exposure[KRD].to_numpy(dtype=float), krd, rtol=1e-5, atol=1e-9)
        assert exposure[KRD].sum() == pytest.approx(row.modified_duration, rel=1e-9)


def test_amortised_residual_principal_follows_the_repayment_schedule(market):
    repaid = market.table("bond_prepayments")
    ids = list(repaid["order_book_id"].unique())
    valued = movarex.bond.get_valuation(ids, market.first_date, market.last_date, fields="residual_principal")
    for (bond, day), value in valued["residual_principal"].items():
        ratios = repaid.loc[(repaid["order_book_id"] == bond) & (repaid["date"] <= day), "prepay_ratio"]
        assert value == pytest.approx(100.0 * (1.0 - ratios.sum()), abs=1e-9)
    assert valued["residual_principal"].nunique() > 2


def test_treasury_curves_agree_and_move_together(market):
    dates = movarex.bond.get_trading_dates(market.first_date, market.last_date)
    by_years = bond_data.get_treasury_bond_yield(dates)
    by_labels = movarex.get_yield_curve(dates[0], dates[-1])
    assert list(by_years.index) == list(dates)
    np.testing.assert_array_equal(by_years.to_numpy(), by_labels.to_numpy())
    spot = movarex.bond.get_yield_curves(TREASURY, "spot_rate_curve", dates[0], dates[-1])
    assert spot.groupby(level="date")["tenor"].apply(list).map(lambda t: t == KEYS).all()
    spot = spot.pivot_table(index="date", columns="tenor", values="rate")
    np.testing.assert_allclose(by_years[KEYS].diff().iloc[1:], spot.diff().iloc[1:], atol=1e-15)


def test_bond_returns_and_index_valuations_follow_the_valuations(market):
    dates = pd.DatetimeIndex(movarex.bond.get_trading_dates(market.first_date, market.last_date))
    returns = market.returns_wide
    for index_id in ["CB0001.INDX", "CB0002.INDX", "CB0003.INDX"]:
        weights = index_weight_data.get_bond_index_weight(index_id, dates)
        assert weights.shape[1] > 50
        np.testing.assert_allclose(weights.sum(axis=1), 1.0, rtol=1e-12)
        members = returns.reindex(index=dates[1:], columns=weights.columns)
        held = (weights.iloc[:-1].to_numpy() * members.to_numpy())
        assert not np.isnan(held[weights.iloc[:-1].notna().to_numpy()]).any()
        level = movarex.bond.get_index_valuation(index_id, dates[0], dates[-1])["price_eod"]
        np.testing.assert_allclose(level.pct_change().iloc[1:].to_numpy(), np.nansum(held, axis=1), atol=1e-14)
    # a bond's return is its dirty price plus the cash it paid, over its dirty price the day before
    ids = market.table("bond_basic_info")["order_book_id"].tolist()[:40]
    valued = movarex.bond.get_valuation(ids, dates[0], dates[-1], fields="dirty_price_eod")["dirty_price_eod"]
    flows = movarex.bond.get_expected_cash_flow(ids)["total_payment"]
    for bond in ids:
        if bond not in valued.index.get_level_values(0):
            continue
        dirty = valued.loc[bond].reindex(dates)
        flow = flows.loc[bond]
        flow = flow.loc[(flow.index > dates[0]) & (flow.index <= dates[-1])]
        paid = flow.groupby(dates[dates.searchsorted(flow.index)]).sum().reindex(dates, fill_value=0.0)
        expected = (dirty.fillna(0.0) + paid - dirty.shift()) / dirty.shift()
        got = returns[bond].reindex(dates)
        known = got.notna()
        np.testing.assert_allclose(got[known], expected[known], rtol=1e-10)
