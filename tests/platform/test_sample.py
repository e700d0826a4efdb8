"""The generated market holds together: what one table says, the others agree with."""
import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS
from kestrum.const import AssetType
from kestrum.marketdata import daily_return_data, index_weight_data, industry_data
from movarex import sample


@pytest.fixture(scope="module")
def small():
    return sample.build(seed=7, n_stocks=40, start="2023-01-01", end="2023-06-30", n_hk_stocks=3,
                        n_funds=10, n_bonds=6, n_convertibles=3)


@pytest.fixture
def market(small, use_market):
    return use_market(small)


def test_same_seed_same_market():
    a = sample.build(seed=3, n_stocks=10, start="2023-01-01", end="2023-02-28")
    b = sample.build(seed=3, n_stocks=10, start="2023-01-01", end="2023-02-28")
    for name in a.tables:
        pd.testing.assert_frame_equal(a.tables[name], b.tables[name])


def test_bank_calendar_differs_from_exchange(small):
    extra = small.bank_calendar.difference(small.exchange_calendar)
    assert len(extra) > 0 and (extra.weekday >= 5).all()
    assert small.exchange_calendar.isin(small.bank_calendar).all()
    assert (small.exchange_calendar.weekday < 5).all()


def test_returns_agree_with_prices(market):
    ids = ["600002.XSHG", "000300.XSHG", "510300.XSHG", "110001.OF", "113000.XSHG"]
    dates = movarex.get_trading_dates("2023-02-01", "2023-03-01")
    closes = movarex.get_price(ids, movarex.get_previous_trading_date(dates[0]), dates[-1],
                               fields="close", adjust_type="none")
    expected = closes.pct_change(fill_method=None).loc[dates[0]:]
    got = daily_return_data.get_equity_daily_returns(ids, dates)
    np.testing.assert_allclose(got.to_numpy(), expected.to_numpy(), rtol=1e-10)


def test_index_weights_sum_to_one_and_index_return_is_the_holding_return(market):
    dates = pd.DatetimeIndex(movarex.get_trading_dates("2023-02-01", "2023-03-31"))
    for index_id in ["000016.XSHG", "000300.XSHG", "000905.XSHG", "000985.XSHG"]:
        weights = index_weight_data.get_stock_index_weight(index_id, dates)
        np.testing.assert_allclose(weights.sum(axis=1), 1.0, rtol=1e-12)
        before = index_weight_data.get_stock_index_weight(index_id, [movarex.get_previous_trading_date(d) for d in dates])
        returns = daily_return_data.get_equity_daily_returns(list(before.columns), dates)
        holding = (before.to_numpy() * returns.to_numpy())
        holding = np.nansum(holding, axis=1)
        own = daily_return_data.get_equity_daily_returns([index_id], dates)[index_id]
        np.testing.assert_allclose(own.to_numpy(), holding, atol=1e-12)
    bond_weights = index_weight_data.get_bond_index_weight("CB0001.INDX", dates)
    np.testing.assert_allclose(bond_weights.sum(axis=1), 1.0, rtol=1e-12)


def test_factor_model_pieces_fit_together(market):
    dates = movarex.get_trading_dates("2023-03-01", "2023-03-10")
    stocks = ["600002.XSHG", "000001.XSHE"]
    for model in ("v1", "v2"):
        for mapping, standard in (("sw2021", "shenwan"), ("citics2019", "zhongxin")):
            z = movarex.get_zantor(stocks, dates[0], dates[-1], model=model, industry_mapping=mapping)
            f = movarex.get_factor_return(dates[0], dates[-1], model=model, industry_mapping=mapping)
            assert list(f.index) == list(dates)
            assert set(z.columns) == set(f.columns)
            assert (z["comovement"] == 1.0).all()
            industries = [c for c in z.columns if c not in STYLE_FACTORS | COUNTRY_FACTORS]
            assert (z[industries].sum(axis=1) == 1.0).all()
            membership = industry_data.get_stock_industry(stocks, [dates[0]], standard)
            assert set(membership.columns) == set(industries)
            assert membership.sum(axis=1).eq(1).all()


@pytest.mark.parametrize("model", ["v1", "v2"])
@pytest.mark.parametrize("mapping", ["sw2021", "citics2019"])
def test_factor_returns_fit_stock_returns_on_the_exposures_of_the_day_before(market, model, mapping):
    table = market.table("instruments")
    stocks = list(table.loc[table["asset_type"] == AssetType.STOCK, "order_book_id"])
    for day in movarex.get_trading_dates("2023-03-30", "2023-04-06"):
        before = movarex.get_previous_trading_date(day)
        z = movarex.get_zantor(stocks, before, before, model=model, industry_mapping=mapping)
        f = movarex.get_factor_return(day, day, model=model, industry_mapping=mapping).iloc[0]
        r = daily_return_data.get_equity_daily_returns(stocks, [day]).iloc[0]
        x = z.droplevel("date").loc[stocks, list(f.index)]
        residual = r.to_numpy() - x.to_numpy() @ f.to_numpy()
        np.testing.assert_allclose(x.to_numpy().T @ residual, 0.0, atol=1e-10)


def test_every_kind_of_instrument_is_there(market):
    table = movarex.all_instruments()
    kinds = set(table["asset_type"])
    assert kinds >= {AssetType.STOCK, AssetType.HK_STOCK, AssetType.INDEX, AssetType.FUND, AssetType.FUTURES,
                     AssetType.OPTION, AssetType.CONVERTIBLE, AssetType.BOND, AssetType.CASH}
    assert {"Index", "Commodity", "Government"} <= set(table["product"].dropna())
    option = movarex.instruments(table.loc[table["type"] == "option", "order_book_id"].iloc[0])
    future = movarex.instruments(option.underlying_order_book_id)
    assert future.type == "Future" and movarex.instruments(future.underlying_order_book_id).type == "INDX"
    assert movarex.fund.instruments("110000.OF").type
    for record in movarex.convertible.instruments(list(market.table("convertibles")["order_book_id"])):
        assert movarex.instruments(record.stock_code).type == "CS"
        assert movarex.convertible.get_conversion_price([record.order_book_id]) is not None


def test_curves_and_rates_cover_the_bank_calendar(market):
    curve = movarex.get_yield_curve(market.bank_calendar[0], market.bank_calendar[-1])
    assert list(curve.index) == list(market.bank_calendar)
    assert curve.columns[0] == "0S" and curve.columns[-1] == "50Y" and len(curve.columns) == 21
    assert ((curve > 0) & (curve < 0.1)).all().all()
    rates = movarex.bond.get_interbank_offered_rate("SHIBOR3M", market.bank_calendar[0], market.bank_calendar[-1])
    assert len(rates) == len(market.bank_calendar)
    valuation = movarex.bond.get_index_valuation("CB0001.INDX", start_date=market.bank_calendar[0],
                                                 end_date=market.bank_calendar[-1])
    assert len(valuation) == len(market.bank_calendar)
