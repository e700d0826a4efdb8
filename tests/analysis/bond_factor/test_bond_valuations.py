"""ChinaBond valuations of a bond list and the daily holding returns computed from them."""
import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.bond_factor import attribution as bf
from kestrum.exceptions import NoData
from movarex import Market

T = pd.Timestamp
BANK = ["2023-01-03", "2023-01-04", "2023-01-05", "2023-01-06", "2023-01-09"]


def valuation_row(bond, date, **fields):
    return {"order_book_id": bond, "date": date, "valuation_type": "short", "ytm": 0.03, "clean_price": 100.0,
            "dirty_price_eod": 101.0, **fields}


@pytest.mark.parametrize("bonds, named", [(["A", "B", "C", "D"], "A,B,C"), (["A"], "A")])
def test_missing_valuations_name_three_bonds_and_the_window_from_the_day_before(use_market, bonds, named):
    use_market(Market(BANK, BANK))
    with pytest.raises(NoData) as error:
        bf._get_china_bond_valuation(bonds, "2023-01-04", "2023-01-09")
    assert error.value.args == (f"缺失中债估值数据: {named} 在 2023-01-03 - 2023-01-09",)


def test_valuations_start_a_trading_date_early_and_keep_the_first_of_repeated_rows(use_market):
    rows = [valuation_row("B", "2023-01-02"), valuation_row("B", "2023-01-03"),
            valuation_row("B", "2023-01-04", clean_price=99.0), valuation_row("B", "2023-01-04", clean_price=98.0),
            valuation_row("A", "2023-01-05")]
    use_market(Market(["2023-01-02", *BANK], ["2023-01-02", *BANK], bond_valuations=pd.DataFrame(rows)))
    table = bf._get_china_bond_valuation(["B", "A"], T("2023-01-04"), "2023-01-09")
    assert list(table.columns) == ["accrued_interest_intraday", "accrued_interest_eod", "residual_principal",
                                   "dirty_price_eod", "clean_price", "ytm", "time_to_maturity", "curve_name",
                                   "implied_credit_rate"]
    assert list(table.index) == [("B", T("2023-01-03")), ("B", T("2023-01-04")), ("A", T("2023-01-05"))]
    assert table.loc[("B", T("2023-01-04")), "clean_price"] == 99.0
    assert table.index.names == ["order_book_id", "date"]


def pandas_holding_returns(v):
    """The holding returns as a pandas user writes them from their definition."""
    shift = v.groupby(level="order_book_id").shift(1)
    accrual = v["accrued_interest_eod"] - v["accrued_interest_intraday"]
    principal = shift["residual_principal"] - v["residual_principal"]
    rise = v["accrued_interest_eod"] - shift["accrued_interest_eod"]
    dates = pd.Series(v.index.get_level_values("date"), index=v.index)
    interval = dates.groupby(level="order_book_id").diff().dt.days.fillna(1)
    fallen = shift["accrued_interest_eod"] + (interval - 1) * accrual - v["accrued_interest_intraday"]
    coupon = fallen.where(~(rise > 0), 0.0).fillna(0.0)
    previous = shift["dirty_price_eod"]
    holding = ((v["dirty_price_eod"] + principal + coupon - previous) / previous).fillna(0.0)
    clean = ((v["clean_price"] + principal - shift["clean_price"]) / previous).fillna(0.0)
    return holding, clean, principal


def frame(rows):
    table = pd.DataFrame(rows, columns=["order_book_id", "date", "accrued_interest_intraday", "accrued_interest_eod",
                                        "residual_principal", "dirty_price_eod", "clean_price"])
    table["date"] = pd.to_datetime(table["date"])
    return table.set_index(["order_book_id", "date"])


def test_holding_returns_worked_example():
    # Friday to Monday the accrued interest falls from 1.20 to 0.03: a coupon of 1.20 + 2 x 0.01 - 0.02.
    # B repays 20 of its principal; C misses a dirty price on its second row.
    v = frame([("A", "2023-01-06", 1.19, 1.20, 100, 101.25, 100.05), ("A", "2023-01-09", 0.02, 0.03, 100, 100.13, 100.10),
               ("B", "2023-01-06", 0.5, 0.51, 100, 100.51, 100.0), ("B", "2023-01-09", 0.53, 0.54, 80, 80.54, 80.0),
               ("C", "2023-01-06", 0.0, 0.0, 100, 99.0, 99.0), ("C", "2023-01-09", 0.0, 0.0, 100, np.nan, 99.2),
               ("C", "2023-01-10", 0.0, 0.0, 100, 99.3, 99.3)])
    holding, clean, principal = bf.calc_daily_holding_returns(v)
    assert (holding.name, clean.name, principal.name) == ("holding_return", "clean_return", "residual_principal")
    assert holding.index.equals(v.index)
    assert holding[("A", T("2023-01-09"))] == pytest.approx(0.08 / 101.25, abs=1e-15)
    assert clean[("A", T("2023-01-09"))] == pytest.approx(0.05 / 101.25, abs=1e-15)
    assert principal[("B", T("2023-01-09"))] == 20
    assert holding[("B", T("2023-01-09"))] == pytest.approx((80.54 + 20 - 100.51) / 100.51, abs=1e-15)
    assert holding[("C", T("2023-01-09"))] == 0.0 and holding[("C", T("2023-01-10"))] == 0.0
    assert clean[("C", T("2023-01-09"))] == pytest.approx(0.2 / 99.0, abs=1e-15)
    first = holding.index.get_level_values("date") == T("2023-01-06")
    assert (holding[first] == 0).all() and (clean[first] == 0).all() and principal[first].isna().all()


def test_holding_returns_follow_their_definition_on_the_sample(sample_bonds):
    bonds = sample_bonds.table("bond_basic_info")["order_book_id"].tolist()
    v = bf._get_china_bond_valuation(bonds, "2023-01-04", "2023-04-28")
    for ours, theirs in zip(bf.calc_daily_holding_returns(v), pandas_holding_returns(v)):
        pd.testing.assert_series_equal(ours, theirs, check_names=False, rtol=1e-13, atol=1e-16)


def test_holding_returns_refuse_a_table_of_another_shape():
    with pytest.raises(TypeError):
        bf.calc_daily_holding_returns(pd.Series(dtype=float))
    with pytest.raises(TypeError, match="chinabond_valuations"):
        bf.calc_daily_holding_returns(pd.DataFrame({"clean_price": [1.0]}))
    with pytest.raises(KeyError):
        bf.calc_daily_holding_returns(frame([]).drop(columns="clean_price"))
