"""The generated bond market holds together the way real valuations do: prices are the expected
cash flows discounted at the yield, accrued interest runs through the coupon period, principal
follows the repayment schedule, indexes are their weighted members. (That every bond-day the
cash-flow builder tables prices back from the flow it serves, durations included, is tested with
the builder.) A failing check names the bond-days it fails on."""
import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.marketdata import bond_data, index_weight_data
from _helpers import active_market, assert_every_case, sample_bond_market
from movarex.bond import KEY_RATE_TENORS

TREASURY = "中债国债收益率曲线"
KEYS = list(KEY_RATE_TENORS.values())


@pytest.fixture(scope="module")
def bonds():
    return sample_bond_market(seed=11, end="2023-12-31", n_funds=10, n_bonds=200)


market = active_market("bonds")


def price(amounts, times, ytm, frequency, single):
    """Payments (one row per day, zero where none is left) discounted at the day's yield: simple
    interest where a single payment is left, else compounded `frequency` times a year (yearly for
    None); a bond without a frequency makes a single payment."""
    per_year = frequency or 1.0
    discount = np.where(single[:, None], 1 + ytm * times, (1 + ytm / per_year) ** (per_year * times))
    return (amounts / discount).sum(axis=1)


def by_expected_flow(valued, flow, bond):
    """What the expected cash flow `flow` of `bond` says of its valuations `valued` (rows by day):
    the dirty price at the day's yield, and the accrued interest and one day's accrual of the
    coupon period the day lies in."""
    days = valued["date"].to_numpy("datetime64[D]")
    paid_on = flow.index.get_level_values("date").to_numpy("datetime64[D]")
    until = (paid_on[None, :] - days[:, None]).astype(np.int64)
    ahead = until > 0
    year_days = np.where(flow.index.get_level_values("date").is_leap_year, 366.0, 365.0)
    times = np.where(ahead, until / year_days, 0.0)
    amounts = np.where(ahead, flow["total_payment"].to_numpy(), 0.0)
    frequency = None if bond.maturity_year % 0.5 else bond.coupon_frequency
    period = np.minimum(np.searchsorted(paid_on, days, side="right"), len(paid_on) - 1)
    start = np.where(period > 0, paid_on[period - 1], np.datetime64(bond.value_date, "D"))
    length = (paid_on[period] - start).astype(np.int64)
    interest = flow["interest_payment"].to_numpy()[period]
    ytm = valued["ytm"].to_numpy()[:, None]
    return valued.assign(priced=price(amounts, times, ytm, frequency, ahead.sum(axis=1) == 1),
                         accrued=interest * ((days - start).astype(np.int64) + 1) / length,
                         daily_accrual=interest / length)


@pytest.fixture(scope="module")
def settled(bonds):
    """Every short valuation of a bond on a day its expected cash flow values it (after its last
    exercise date and its last coupon fixing inside the market), with what that cash flow says."""
    with movarex.use_market(bonds):
        info = bonds.table("bond_basic_info").set_index("order_book_id")
        last = bonds.last_date
        changes = pd.concat([
            bonds.table("bond_options").query("clause_type in ['回售', '赎回']").set_index("order_book_id")["exec_date"],
            bonds.table("bond_info_adjustments").set_index("order_book_id")["publish_date"]])
        cutoff = changes[changes <= last].groupby(level=0).max()
        rows = movarex.bond.get_valuation(list(info.index), bonds.first_date, last).reset_index()
        rows = rows.loc[rows["date"] >= rows["order_book_id"].map(cutoff).fillna(pd.Timestamp.min)]
        flows = movarex.bond.get_expected_cash_flow(list(info.index))
    settled = pd.concat([by_expected_flow(valued, flows.loc[[bond]], info.loc[bond])
                         for bond, valued in rows.groupby("order_book_id", sort=False)])
    return settled.set_index(["order_book_id", "date"]).join(info[["coupon_method", "coupon_frequency"]])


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


def test_dirty_price_is_the_remaining_cash_flow_priced_at_the_ytm(settled):
    assert len(settled) > 10_000
    error = (settled["priced"] / settled["dirty_price_eod"] - 1.0).abs()
    assert_every_case(settled[["ytm", "dirty_price_eod", "priced"]].assign(error=error), error <= 1e-12,
                      "expected cash flow priced at the ytm against the dirty price")
    whole = settled["clean_price"] + settled["accrued_interest_eod"]
    assert_every_case(settled[["clean_price", "accrued_interest_eod", "dirty_price_eod"]],
                      np.isclose(whole, settled["dirty_price_eod"], rtol=1e-14, atol=0.0),
                      "clean price plus accrued interest against the dirty price")


def test_accrued_interest_runs_through_the_coupon_period(settled):
    coupons = settled.loc[(settled["coupon_method"] != "zero_coupon") & (settled["coupon_frequency"] > 0)]
    accrual = coupons["accrued_interest_eod"] - coupons["accrued_interest_intraday"]
    cases = coupons[["accrued_interest_eod", "accrued", "daily_accrual"]].assign(accrual=accrual)
    assert_every_case(cases, np.isclose(coupons["accrued_interest_eod"], coupons["accrued"], rtol=1e-12, atol=0.0),
                      "accrued interest against the coupon period's")
    assert_every_case(cases, np.isclose(accrual, coupons["daily_accrual"], rtol=1e-9, atol=0.0),
                      "a day's accrual against the coupon over the period's days")


def test_ytm_is_the_valuation_curve_at_the_remaining_term_plus_a_small_spread(settled, curve_points):
    on_curve = np.full(len(settled), np.nan)
    ttm = settled["time_to_maturity"].to_numpy()
    for (name, date), rows in settled.groupby(["curve_name", "date"]).indices.items():
        on_curve[rows] = np.interp(ttm[rows], *curve_points[(name, "yield_curve", date)])
    cases = settled[["curve_name", "time_to_maturity", "period_of_repayment", "ytm"]].assign(on_curve=on_curve)
    assert_every_case(cases, (settled["ytm"] - on_curve).abs() < 0.002, "ytm against its curve at the remaining term")
    assert_every_case(cases, settled["period_of_repayment"] == settled["time_to_maturity"],
                      "period of repayment against the time to maturity")


def test_amortised_residual_principal_follows_the_repayment_schedule(market):
    repaid = market.table("bond_prepayments").sort_values(["order_book_id", "date"])
    repaid = repaid.assign(share=repaid.groupby("order_book_id")["prepay_ratio"].cumsum())
    valued = movarex.bond.get_valuation(list(repaid["order_book_id"].unique()), market.first_date, market.last_date,
                                        fields="residual_principal")
    # the share of the face repaid on or before each valuation day
    cases = pd.merge_asof(valued.reset_index().sort_values("date"), repaid[["order_book_id", "date", "share"]].sort_values("date"),
                          on="date", by="order_book_id").set_index(["order_book_id", "date"])
    outstanding = 100.0 * (1.0 - cases["share"].fillna(0.0))
    assert_every_case(cases.assign(outstanding=outstanding),
                      np.isclose(cases["residual_principal"], outstanding, rtol=0.0, atol=1e-9),
                      "residual principal against the face less what the schedule repaid")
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
        np.testing.assert_allclose(level.pct_change().iloc[1:].to_numpy(), np.nansum(held, axis=1), atol=1e-14,
                                   err_msg=index_id)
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
        np.testing.assert_allclose(got[known], expected[known], rtol=1e-10, err_msg=bond)
