import datetime

import numpy as np
import pandas as pd
import pytest

import movarex
from movarex import Market, MarketDateError

D = pd.Timestamp
# Exchange: Tue 2, Wed 3, Fri 5, Mon 8. The bank also works Sat 6.
EXCHANGE = ["2024-01-02", "2024-01-03", "2024-01-05", "2024-01-08"]
BANK = ["2024-01-02", "2024-01-03", "2024-01-05", "2024-01-06", "2024-01-08"]


@pytest.fixture
def market(use_market):
    return use_market(Market(
        EXCHANGE, BANK,
        instruments=pd.DataFrame([
            {"order_book_id": "A.XSHE", "type": "CS", "asset_type": "stock", "symbol": "A",
             "industry_name": "制造业"},
            {"order_book_id": "IDX", "type": "INDX", "asset_type": "index", "symbol": "I"},
            {"order_book_id": "F1", "type": "Future", "asset_type": "futures", "symbol": "F",
             "product": "Index", "underlying_order_book_id": "IDX"},
            {"order_book_id": "O1", "type": "option", "asset_type": "option", "symbol": "O"},
        ]),
        prices=pd.DataFrame({"order_book_id": ["A.XSHE"] * 3 + ["B.XSHE"] * 2,  # rows in no date order
                             "date": ["2024-01-08", "2024-01-02", "2024-01-03", "2024-01-03", "2024-01-05"],
                             "close": [12.1, 10.0, 11.0, 5.0, 4.0],
                             "adj_factor": [2.0, 1.0, 1.0, 1.0, 1.0]}),
        factor_exposures=pd.DataFrame({"model": "v1", "order_book_id": ["A.XSHE", "B.XSHE", "A.XSHE"],
                                       "date": ["2024-01-02", "2024-01-02", "2024-01-03"],
                                       "size": [0.5, -0.5, 0.6], "comovement": 1.0}),
        industries=pd.DataFrame({"standard": "shenwan", "order_book_id": ["A.XSHE", "B.XSHE", "A.XSHE"],
                                 "start_date": ["2020-01-01", "2020-01-01", "2024-01-03"],
                                 "industry": ["银行", "电子", "电子"]}),
        factor_returns=pd.DataFrame({"model": "v1", "industry_mapping": "sw2021",
                                     "date": ["2024-01-02"] * 3 + ["2024-01-03"] * 3,
                                     "factor": ["size", "comovement", "银行"] * 2,
                                     "value": [0.01, 0.02, 0.03, 0.04, 0.05, 0.06]}),
        yield_curve=pd.DataFrame({"date": ["2024-01-02", "2024-01-06"], "1Y": [0.02, 0.021],
                                  "10Y": [0.03, 0.031]}),
        interbank_rates=pd.DataFrame({"code": "SHIBOR3M", "date": ["2024-01-02", "2024-01-06"],
                                      "rate": [0.025, 0.026]}),
        bond_index_valuations=pd.DataFrame({"order_book_id": "BI", "date": ["2024-01-05", "2024-01-02"],
                                            "price_eod": [101.0, 100.0]}),
        bond_basic_info=pd.DataFrame({"order_book_id": ["B1", "B2"], "sector1": ["信用债", "利率债"],
                                      "sector2": [None, "国债"]}),
        funds=pd.DataFrame({"order_book_id": ["F.OF"], "type": ["Money"]}),
        convertibles=pd.DataFrame({"order_book_id": ["C1"], "stock_code": ["A.XSHE"], "par_value": [100.0],
                                   "listed_date": ["2024-01-03"]}),
        conversion_prices=pd.DataFrame({"order_book_id": ["C1", "C1"], "info_date": ["2024-01-05", "2023-12-20"],
                                        "effective_date": ["2024-01-08", "2024-01-03"],
                                        "conversion_price": [9.0, 10.0]}),
    ))


@pytest.mark.parametrize("value", ["2024-01-05", "20240105", 20240105, datetime.date(2024, 1, 5),
                                   datetime.datetime(2024, 1, 5, 13, 30), D("2024-01-05"),
                                   np.datetime64("2024-01-05")])
def test_dates_accepted_in_every_form(market, value):
    assert movarex.is_trading_date(value)
    assert movarex.get_previous_trading_date(value) == D("2024-01-03")


def test_exchange_and_bank_calendars(market):
    assert movarex.get_trading_dates("2024-01-03", "2024-01-07") == [D("2024-01-03"), D("2024-01-05")]
    assert movarex.bond.get_trading_dates("2024-01-03", "2024-01-07") == [D("2024-01-03"), D("2024-01-05"),
                                                                            D("2024-01-06")]
    assert not movarex.is_trading_date("2024-01-06") and movarex.bond.is_trading_date("2024-01-06")
    # a non-trading date has neighbours strictly before and after it
    assert movarex.get_previous_trading_date("2024-01-07") == D("2024-01-05")
    assert movarex.bond.get_previous_trading_date("2024-01-07") == D("2024-01-06")
    assert movarex.get_next_trading_date("2024-01-05") == D("2024-01-08")
    assert movarex.bond.get_next_trading_date("2024-01-05") == D("2024-01-06")
    assert movarex.get_trading_dates("2024-01-08", "2024-01-02") == []


@pytest.mark.parametrize("call", [
    lambda: movarex.get_trading_dates("2023-12-29", "2024-01-05"),
    lambda: movarex.is_trading_date("2024-02-01"),
    lambda: movarex.get_price("A.XSHE", "2024-01-02", "2024-03-01"),
    lambda: movarex.get_next_trading_date("2024-01-08"),
    lambda: movarex.get_previous_trading_date("2024-01-02"),
])
def test_dates_outside_the_market_raise_naming_the_date(market, call):
    with pytest.raises(MarketDateError, match=r"20(23-12-29|24-0[123]-0[1-8])"):
        call()


@pytest.mark.parametrize("value, error", [(None, TypeError), ("not a date", ValueError), (2024, ValueError),
                                          ([20240102], TypeError)])
def test_unreadable_dates(market, value, error):
    with pytest.raises(error):
        movarex.is_trading_date(value)


def test_no_active_market_is_a_clear_error(use_market):
    movarex.clear_market()
    with pytest.raises(RuntimeError, match="use_market"):
        movarex.get_trading_dates("2024-01-02", "2024-01-03")


def test_use_market_restores_the_previous_one(market):
    other = Market(["2030-01-02"])
    with movarex.use_market(other):
        assert movarex.current_market() is other
    assert movarex.current_market() is market


def test_instrument_records(market):
    stock = movarex.instruments("A.XSHE")
    assert (stock.type, stock.industry_name) == ("CS", "制造业")
    assert not hasattr(stock, "product")  # absent fields are absent attributes
    assert movarex.instruments("F1").product == "Index"
    assert movarex.instruments("O1").underlying_order_book_id is None
    assert movarex.instruments("nope") is None
    assert movarex.instruments(None) is None
    assert [r.order_book_id for r in movarex.instruments(["IDX", "nope", "A.XSHE"])] == ["IDX", "A.XSHE"]
    assert movarex.fund.instruments("F.OF").type == "Money"
    assert movarex.fund.instruments("A.XSHE") is None


def test_get_price_shapes(market):
    wide = movarex.get_price(["B.XSHE", "IDX", "A.XSHE", "Z"], "2024-01-02", "2024-01-08", adjust_type="none",
                             fields="close", expect_df=False)
    # IDX is known without prices, Z is unknown
    assert list(wide.columns) == ["B.XSHE", "IDX", "A.XSHE"] and wide.index.name == "date"
    assert wide["IDX"].isna().all()
    assert list(wide.index) == [D("2024-01-02"), D("2024-01-03"), D("2024-01-05"), D("2024-01-08")]
    assert wide.loc["2024-01-08", "A.XSHE"] == 12.1 and np.isnan(wide.loc["2024-01-02", "B.XSHE"])
    long = movarex.get_price(["A.XSHE"], "2024-01-02", "2024-01-03", adjust_type="none", expect_df=True)
    assert long.index.names == ["order_book_id", "date"] and list(long.columns) == ["close"]
    series = movarex.get_price("A.XSHE", "2024-01-02", "2024-01-08", fields="close", adjust_type="post")
    np.testing.assert_allclose(series.to_numpy(), [10.0, 11.0, 24.2])
    pre = movarex.get_price("A.XSHE", "2024-01-02", "2024-01-08", fields="close")
    np.testing.assert_allclose(pre.to_numpy(), [5.0, 5.5, 12.1])
    assert movarex.get_price("Z", "2024-01-02", "2024-01-08") is None


def test_zantor_adds_industry_dummies_in_force_on_each_date(market):
    z = movarex.get_zantor(["A.XSHE", "B.XSHE"], "2024-01-02", "2024-01-03", model="v1",
                           industry_mapping="sw2021")
    assert z.index.names == ["order_book_id", "date"]
    assert list(z.columns) == ["size", "comovement", "银行", "电子"]
    assert z.loc[("A.XSHE", D("2024-01-02")), "银行"] == 1.0
    assert z.loc[("A.XSHE", D("2024-01-03")), ["银行", "电子"]].tolist() == [0.0, 1.0]
    assert list(z.index.levels[1]) == [D("2024-01-02"), D("2024-01-03")]
    assert movarex.get_zantor(["A.XSHE"], "2024-01-05", "2024-01-08") is None
    with pytest.raises(ValueError, match="industry_mapping"):
        movarex.get_zantor(["A.XSHE"], "2024-01-02", "2024-01-03", industry_mapping="nope")


def test_factor_returns_both_call_forms_and_live(market):
    by_mapping = movarex.get_factor_return("2024-01-02", "2024-01-08", model="v1", industry_mapping="sw2021")
    by_method = movarex.get_factor_return("2024-01-02", "2024-01-08", method="explicit", model="v1")
    pd.testing.assert_frame_equal(by_mapping, by_method)
    assert list(by_mapping.columns) == ["size", "comovement", "银行"] and by_mapping.index.name == "date"
    live = movarex.get_live_factor_return(model="v1", industry_mapping="sw2021")
    assert list(live.index) == [D("2024-01-03 15:00")]
    assert movarex.get_factor_return("2024-01-02", "2024-01-08", model="v2") is None


def test_yield_curve_and_interbank_rates(market):
    curve = movarex.get_yield_curve("2024-01-02", "2024-01-08")
    assert list(curve.columns) == ["1Y", "10Y"] and curve.index.name == "date"
    assert list(movarex.get_yield_curve("2024-01-02", "2024-01-08", tenor="10Y").columns) == ["10Y"]
    assert movarex.get_yield_curve("2024-01-02", "2024-01-02").iloc[0]["1Y"] == 0.02
    assert movarex.get_yield_curve("2024-01-03", "2024-01-05") is None
    with pytest.raises(ValueError, match="5Y"):
        movarex.get_yield_curve("2024-01-02", tenor="5Y")
    rates = movarex.bond.get_interbank_offered_rate("SHIBOR3M", "2024-01-02", "2024-01-08")
    assert rates.index.name == "date" and rates.tolist() == [0.025, 0.026]
    assert movarex.bond.get_interbank_offered_rate("NOPE", "2024-01-02", "2024-01-08") is None


def test_bond_index_valuation_and_basic_info(market):
    val = movarex.bond.get_index_valuation("BI", start_date="2024-01-02", end_date="2024-01-08")
    assert val.index.names == ["order_book_id", "date"] and val["price_eod"].tolist() == [100.0, 101.0]
    assert movarex.bond.get_index_valuation("BI", start_date="2024-01-06", end_date="2024-01-08") is None
    info = movarex.bond.get_basic_info(["B2", "B1", "B9"], ["sector1", "sector2"])
    assert list(info.index) == ["B2", "B1"] and list(info.columns) == ["sector1", "sector2"]
    assert pd.isna(info.loc["B1", "sector2"])
    assert movarex.bond.get_basic_info(["B9"], ["sector1"]) is None


def test_convertibles(market):
    (record,) = movarex.convertible.instruments(["C1"])
    assert vars(record) == {"order_book_id": "C1", "stock_code": "A.XSHE", "par_value": 100.0,
                            "listed_date": D("2024-01-03")}
    prices = movarex.convertible.get_conversion_price(["C1"])
    assert prices.index.names == ["order_book_id", "info_date"]
    assert prices["conversion_price"].tolist() == [10.0, 9.0]  # ascending by effective date
    assert movarex.convertible.get_conversion_price(["C9"]) is None


def test_zantor_takes_each_stocks_rows_in_the_window_whatever_the_table_order(use_market):
    # Rows out of order, a repeated (stock, date) pair, a factor missing for the window's rows only,
    # a stock without an industry, and a second model.
    rows = pd.DataFrame({"model": ["v1", "v2", "v1", "v1", "v1", "v1", "v1"],
                         "order_book_id": ["B", "A", "A", "B", "A", "C", "A"],
                         "date": ["2024-01-05", "2024-01-02", "2024-01-03", "2024-01-02", "2024-01-02",
                                  "2024-01-03", "2024-01-03"],
                         "size": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0],
                         "beta": [np.nan, 1.0, np.nan, np.nan, 0.5, np.nan, np.nan]})
    use_market(Market(EXCHANGE, factor_exposures=rows,
                      industries=pd.DataFrame({"standard": "shenwan", "order_book_id": ["A", "B"],
                                               "start_date": ["2020-01-01", "2024-01-03"], "industry": ["银行", "电子"]})))
    z = movarex.get_zantor(["C", "B", "A", "NOPE"], "2024-01-03", "2024-01-05")
    expected = pd.DataFrame(
        {"size": [6.0, 1.0, 3.0, 7.0], "银行": [0.0, 0.0, 1.0, 1.0], "电子": [0.0, 1.0, 0.0, 0.0]},
        index=pd.MultiIndex.from_arrays([["C", "B", "A", "A"], pd.to_datetime(["2024-01-03", "2024-01-05",
                                                                               "2024-01-03", "2024-01-03"])],
                                        names=["order_book_id", "date"]))
    pd.testing.assert_frame_equal(z, expected)
    pd.testing.assert_index_equal(z.index.levels[0], pd.Index(["A", "B", "C"], name="order_book_id"), exact=True)
    assert movarex.get_zantor(["A"], "2024-01-02", "2024-01-08", model="v3") is None
