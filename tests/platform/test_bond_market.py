"""The bond operations of the client and the market-data layer answer in the shapes the bond
analyses read: index names, column order, None versus empty, timestamps, tenors as numbers."""
import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.marketdata import bond_data
from movarex import Market, MarketDateError
from movarex.bond import KEY_RATE_TENORS

D = pd.Timestamp
BANK = ["2024-01-02", "2024-01-03", "2024-01-05", "2024-01-06", "2024-01-08"]
TREASURY = "中债国债收益率曲线"
KRD = list(KEY_RATE_TENORS)


def curve_rows(name, kind, dates, tenors, base):
    return pd.DataFrame([{"curve_name": name, "curve_type": kind, "date": d, "tenor": t, "rate": base + 0.001 * t}
                         for d in dates for t in tenors])


@pytest.fixture
def market(use_market):
    # B1 fixed rate with a put, B2 zero coupon, B3 only in the valuations. Rows deliberately out of order.
    return use_market(Market(
        BANK[:3] + BANK[4:], BANK,
        bond_basic_info=pd.DataFrame({
            "order_book_id": ["B1", "B2"], "abbrev_symbol": ["21债01", "22贴02"], "sector1": ["金融债", "政府债券"],
            "sector2": ["政策性银行普通金融债", None], "coupon_frequency": [2, 0], "coupon_rate": [0.03, np.nan],
            "coupon_method": ["fixed_rate", "fixed_rate"], "value_date": ["2021-03-15", "2022-01-10"],
            "maturity_date": ["2026-03-15", "2025-01-10"], "maturity_year": [5.0, 3.0],
            "initial_maturity_date": ["2026-03-15", "2025-01-10"], "par_value": [100.0, 100.0]}),
        bond_valuations=pd.DataFrame({
            "order_book_id": ["B1", "B1", "B2", "B1", "B1", "B3"],
            "date": ["2024-01-05", "2024-01-02", "2024-01-02", "2024-01-05", "2024-01-03", "2024-01-03"],
            "valuation_type": ["short", "short", "short", "short", "long", "short"],
            "ytm": [0.025, 0.024, 0.021, 0.026, 0.027, 0.03], "time_to_maturity": [2.2, 2.21, 1.0, 2.2, 2.21, 4.0],
            "curve_name": ["中债政策性金融债收益率曲线", "中债政策性金融债收益率曲线", TREASURY,
                           "中债政策性金融债收益率曲线", None, "c"],
            "implied_credit_rate": ["AAA", "AAA", None, "AAA", None, "AA(2)"]}),
        bond_exposures=pd.DataFrame({"order_book_id": ["B2", "B1"], "date": ["2024-01-03", "2024-01-02"],
                                     **{k: [0.1 * i, 0.2 * i] for i, k in enumerate(KRD)},
                                     "effective_convexity": [1.0, 5.0]}),
        bond_yield_curves=pd.concat([
            curve_rows(TREASURY, "yield_curve", ["2024-01-05", "2024-01-02"], [10.0, 0.0, 1 / 12, 1.0], 0.02),
            curve_rows(TREASURY, "spot_rate_curve", ["2024-01-02"], list(KEY_RATE_TENORS.values()), 0.021),
            curve_rows("中债政策性金融债收益率曲线", "yield_curve", ["2024-01-02", "2024-01-03"], [0.5, 5.0], 0.025)]),
        bond_sectors=pd.DataFrame({"standard": "ch_concept", "level": [1, 1, 2, 1],
                                   "order_book_id": ["B1", "B1", "B1", "B2"],
                                   "sector": ["金融债", "银行债", "政策性银行债", "利率债"]}),
        bond_info_adjustments=pd.DataFrame({
            "order_book_id": ["B1", "B1", "B2"], "date": ["2023-03-15", "2021-03-15", "2023-01-10"],
            "publish_date": ["2023-03-01", "2021-03-10", "2023-01-01"], "coupon_rate": [0.035, 0.03, np.nan],
            "par_value": [np.nan, np.nan, 90.0]}),
        bond_prepayments=pd.DataFrame({"order_book_id": "B1", "date": ["2025-03-15", "2024-03-15"],
                                       "pay_type": "面值还本", "prepay_ratio": [0.3, 0.2]}),
        bond_cash_flows=pd.DataFrame({
            "order_book_id": ["B1", "B1", "B2", "B1"], "cash_flow_type": ["initial", "initial", "expected", "expected"],
            "date": ["2026-03-15", "2025-09-15", "2025-01-10", "2024-03-15"], "total_payment": [101.5, 1.5, 109.0, 21.5]}),
        bond_options=pd.DataFrame({"order_book_id": ["B1", "B1", "B1"], "clause_type": ["回售", "调整票面利率", "回售"],
                                   "exec_date": ["2025-03-15", "2024-03-15", "2024-03-15"]}),
    ))


def dates_of(frame):
    return list(frame.index.get_level_values("date"))


@pytest.mark.parametrize("call, index_names, columns, rows", [
    (lambda: movarex.bond.get_valuation(["B1", "B2"], "2024-01-02", "2024-01-08", valuation_type="short",
                                        fields=["time_to_maturity", "ytm", "curve_name"]),
     ["order_book_id", "date"], ["time_to_maturity", "ytm", "curve_name"],
     [("B1", D("2024-01-02")), ("B1", D("2024-01-05")), ("B1", D("2024-01-05")), ("B2", D("2024-01-02"))]),
    (lambda: movarex.bond.get_valuation(["B1"], start_date="2024-01-02", end_date="2024-01-08", valuation_type="long",
                                        source="chinabond", fields=["time_to_maturity", "ytm"]),
     ["order_book_id", "date"], ["time_to_maturity", "ytm"], [("B1", D("2024-01-03"))]),
    (lambda: movarex.bond.get_basic_info(["B2", "B9", "B1"], fields="abbrev_symbol"),
     ["order_book_id"], ["abbrev_symbol"], ["B2", "B1"]),
    (lambda: movarex.bond.get_exposure(["B1", "B2"], "2024-01-02", "2024-01-08", valuation_type="short"),
     ["order_book_id", "date"], KRD + ["effective_convexity"], [("B1", D("2024-01-02")), ("B2", D("2024-01-03"))]),
    (lambda: movarex.bond.get_yield_curves(TREASURY, "yield_curve", "2024-01-02", "2024-01-08"),
     ["date"], ["tenor", "rate"], [D("2024-01-02")] * 4 + [D("2024-01-05")] * 4),
    (lambda: movarex.bond.get_yield_curves(["中债政策性金融债收益率曲线", TREASURY], "yield_curve", "2024-01-03", "2024-01-05"),
     ["curve_name", "date"], ["tenor", "rate"],
     [("中债政策性金融债收益率曲线", D("2024-01-03"))] * 2 + [(TREASURY, D("2024-01-05"))] * 4),
    (lambda: movarex.bond.get_sector_classification(["B2", "B1"], standard="ch_concept", level=1),
     ["order_book_id"], ["sector"], ["B2", "B1", "B1"]),
    (lambda: movarex.bond.get_basic_info_adjustment(["B1", "B2"], groups=["coupon_rate"]),
     ["order_book_id", "date"], ["coupon_rate", "publish_date"], [("B1", D("2021-03-15")), ("B1", D("2023-03-15"))]),
    (lambda: movarex.bond.get_prepayment_info(["B1"]),
     ["order_book_id", "date"], ["pay_type", "prepay_ratio"], [("B1", D("2024-03-15")), ("B1", D("2025-03-15"))]),
    (lambda: movarex.bond.get_initial_cash_flow(["B1", "B2"]),
     ["order_book_id", "date"], ["total_payment"], [("B1", D("2025-09-15")), ("B1", D("2026-03-15"))]),
    (lambda: movarex.bond.get_expected_cash_flow("B2"),
     ["order_book_id", "date"], ["total_payment"], [("B2", D("2025-01-10"))]),
    (lambda: movarex.bond.get_options(["B1"]),
     ["order_book_id"], ["clause_type", "exec_date"], ["B1", "B1", "B1"]),
    (lambda: bond_data.get_chinabond_valuation(["B2", "B1"], ["ytm", "implied_credit_rate"], D("2024-01-02"), D("2024-01-08")),
     ["order_book_id", "date"], ["ytm", "implied_credit_rate"],
     [("B2", D("2024-01-02")), ("B1", D("2024-01-02")), ("B1", D("2024-01-05"))]),
], ids=["short valuation", "long valuation", "basic info, one field", "exposure", "one curve", "curve list",
        "sectors", "coupon adjustments", "prepayments", "initial cash flow", "expected cash flow, one id",
        "options", "chinabond valuation"])
def test_answers_have_their_shapes(market, call, index_names, columns, rows):
    got = call()
    assert list(got.index.names) == index_names
    assert list(got.columns) == columns
    assert list(got.index) == rows
    if "date" in index_names:
        assert isinstance(got.index.get_level_values("date"), pd.DatetimeIndex)


def test_a_repeated_valuation_pair_stays_in_the_client_and_goes_in_the_layer(market):
    raw = movarex.bond.get_valuation(["B1"], "2024-01-05", "2024-01-05", fields=["ytm"])
    assert raw["ytm"].tolist() == [0.025, 0.026]
    layer = bond_data.get_chinabond_valuation(["B1"], ["ytm"], "2024-01-05", "2024-01-05")
    assert layer["ytm"].tolist() == [0.025]


def test_date_fields_are_timestamps_and_documented_fields_a_market_lacks_are_missing(market):
    info = movarex.bond.get_basic_info(["B1"], ["value_date", "maturity_date", "initial_maturity_date", "symbol"])
    assert info.loc["B1", "value_date"] == D("2021-03-15")
    assert all(str(info[c].dtype) == "datetime64[ns]" for c in ["value_date", "maturity_date", "initial_maturity_date"])
    assert info["symbol"].isna().all()
    adjustments = movarex.bond.get_basic_info_adjustment(["B1"], groups=["coupon_rate"])
    assert adjustments["publish_date"].tolist() == [D("2021-03-10"), D("2023-03-01")]
    options = movarex.bond.get_options(["B1"]).reset_index()
    assert list(options.columns) == ["order_book_id", "clause_type", "exec_date"]
    assert options["exec_date"].tolist() == [D("2024-03-15"), D("2024-03-15"), D("2025-03-15")]
    valuation = movarex.bond.get_valuation(["B1"], "2024-01-02", "2024-01-02", fields=["ytm", "residual_principal"])
    assert valuation["residual_principal"].isna().all()
    record = movarex.bond.instruments("B1")
    assert record.abbrev_symbol == "21债01" and record.maturity_date == D("2026-03-15")
    assert movarex.bond.instruments("B9") is None
    assert [r.order_book_id for r in movarex.bond.instruments(["B9", "B2"])] == ["B2"]


@pytest.mark.parametrize("call", [
    lambda: movarex.bond.get_valuation(["B9"], "2024-01-02", "2024-01-08", fields=["ytm"]),
    lambda: movarex.bond.get_valuation(["B1"], "2024-01-06", "2024-01-08", fields=["ytm"]),
    lambda: movarex.bond.get_valuation(["B2"], "2024-01-02", "2024-01-08", valuation_type="long"),
    lambda: movarex.bond.get_basic_info(["B9"], ["sector1"]),
    lambda: movarex.bond.get_exposure(["B1"], "2024-01-03", "2024-01-08"),
    lambda: movarex.bond.get_yield_curves(TREASURY, "spot_rate_curve", "2024-01-03", "2024-01-08"),
    lambda: movarex.bond.get_yield_curves([], "yield_curve", "2024-01-02", "2024-01-08"),
    lambda: movarex.bond.get_yield_curves("中债城投债收益率曲线(AA)", "yield_curve"),
    lambda: movarex.bond.get_sector_classification(["B1"], standard="ch_concept", level=3),
    lambda: movarex.bond.get_basic_info_adjustment(["B2"], groups=["coupon_rate"]),
    lambda: movarex.bond.get_prepayment_info(["B2"]),
    lambda: movarex.bond.get_initial_cash_flow(["B2"]),
    lambda: movarex.bond.get_options(["B2"]),
])
def test_none_where_nothing_matches(market, call):
    assert call() is None


def test_chinabond_valuation_without_rows_is_an_empty_table(market):
    got = bond_data.get_chinabond_valuation(["B9"], ["ytm", "period_of_repayment"], "2024-01-02", "2024-01-08")
    assert got is not None and got.empty
    assert list(got.index.names) == ["order_book_id", "date"] and list(got.columns) == ["ytm", "period_of_repayment"]


def test_treasury_yield_one_row_per_requested_date_with_numeric_tenors(market):
    dates = movarex.bond.get_trading_dates("2024-01-02", "2024-01-08")
    got = bond_data.get_treasury_bond_yield(dates)
    assert got.index.name == "date"
    assert list(got.index) == [D("2024-01-02"), D("2024-01-05")]  # the other dates have no curve
    assert got.columns.tolist() == [0.0, 1 / 12, 1.0, 10.0] and got.columns.dtype == float
    np.testing.assert_allclose(got.loc[D("2024-01-05"), 10.0], 0.03)
    again = bond_data.get_treasury_bond_yield([D("2024-01-05"), "2024-01-02", D("2024-01-05")])
    assert list(again.index) == [D("2024-01-05"), D("2024-01-02")]


@pytest.mark.parametrize("call, message", [
    (lambda: movarex.bond.get_valuation(["B1"], "2024-01-02", "2024-01-08", fields=["ytm", "yield"]), "yield"),
    (lambda: movarex.bond.get_valuation(["B1"], "2024-01-02", "2024-01-08", valuation_type="mid"), "mid"),
    (lambda: movarex.bond.get_basic_info(["B1"], ["coupon"]), "coupon"),
    (lambda: movarex.bond.get_exposure(["B1"], "2024-01-02", "2024-01-08", fields=["krd_2y"]), "krd_2y"),
    (lambda: movarex.bond.get_yield_curves(TREASURY, "forward_curve"), "forward_curve"),
    (lambda: movarex.bond.get_basic_info_adjustment(["B1"], groups=["rate"]), "rate"),
])
def test_unknown_names_raise_naming_them(market, call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("call", [
    lambda: movarex.bond.get_valuation(["B1"], "2023-12-29", "2024-01-08"),
    lambda: movarex.bond.get_exposure(["B1"], "2024-01-02", "2024-01-10"),
    lambda: movarex.bond.get_yield_curves(TREASURY, "yield_curve", "2023-12-29", "2024-01-08"),
    lambda: bond_data.get_treasury_bond_yield([D("2024-01-02"), D("2024-01-10")]),
    lambda: bond_data.get_chinabond_valuation(["B1"], ["ytm"], "2023-12-29", "2024-01-08"),
])
def test_dates_outside_the_market_raise_naming_them(market, call):
    with pytest.raises(MarketDateError, match="2023-12-29|2024-01-10"):
        call()


def plain_valuations(table, ids, start, end, valuation_type, source):
    """What get_valuation answers, read straight from the table: the rows of the kind asked in the
    window, grouped by bond in the order asked, by date within each (ties in table order)."""
    kind = table["valuation_type"].fillna("short") if "valuation_type" in table else pd.Series("short", table.index)
    rows = table.loc[(kind == valuation_type) & (table.get("source", "chinabond") == source)
                     & table["order_book_id"].isin(ids)]
    if start is not None or end is not None:
        rows = rows.loc[rows["date"].between(start or pd.Timestamp.min, end or pd.Timestamp.max)]
    order = {b: i for i, b in enumerate(dict.fromkeys(ids))}
    rows = rows.assign(_o=rows["order_book_id"].map(order)).sort_values(["_o", "date"], kind="stable")
    if rows.empty:
        return None
    fields = [c for c in table.columns if c not in ("order_book_id", "date", "valuation_type", "source")]
    return rows.set_index(["order_book_id", "date"])[fields]


@pytest.mark.parametrize("ids, start, end, valuation_type, source", [
    (["B2", "B0", "B1", "NOPE"], None, None, "short", "chinabond"),
    (["B1", "B2"], "2024-01-03", "2024-01-08", "short", "chinabond"),
    (["B0", "B1"], "2024-01-03", None, "long", "chinabond"),
    (["B1", "B0"], None, "2024-01-05", "short", "other"),
    (["B1"], "2024-01-06", "2024-01-06", "short", "chinabond"),
])
def test_valuations_are_the_table_rows_of_the_kind_and_window_asked(use_market, ids, start, end,
                                                                     valuation_type, source):
    # Unordered rows, a missing date, repeated pairs and a second source.
    rng = np.random.default_rng(4)
    n = 60
    table = pd.DataFrame({
        "order_book_id": rng.choice(["B0", "B1", "B2"], n), "date": pd.to_datetime(rng.choice(BANK, n)),
        "valuation_type": rng.choice(["short", "long"], n), "source": rng.choice(["chinabond", "other"], n, p=[0.8, 0.2]),
        "ytm": rng.normal(0.03, 0.01, n), "curve_name": rng.choice(["c1", "c2"], n)})
    table.loc[[3, 17], "date"] = pd.NaT
    use_market(Market(BANK, BANK, bond_valuations=table))
    got = movarex.bond.get_valuation(ids, start, end, valuation_type=valuation_type, source=source)
    expected = plain_valuations(table, ids, start and D(start), end and D(end), valuation_type, source)
    if expected is None:
        assert got is None
    else:
        pd.testing.assert_frame_equal(got, expected)
        for mine, theirs in zip(got.index.levels, expected.index.levels):
            pd.testing.assert_index_equal(mine, theirs, exact=True)
