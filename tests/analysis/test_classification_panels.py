"""Per-category panels by asset type, transaction type and the non-stock industry standards."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import movarex
from kestrum.analysis import classification as c
from kestrum.const import AssetType as A, BrinsonStandard as BS

from _holdings import dates, holdings

D1, D2, D3 = "2024-01-02", "2024-01-03", "2024-01-04"
CASH = A.chinese(A.CASH)


def frame(columns, index, axis=None):
    f = pd.DataFrame(columns, index=index, dtype=float)
    f.columns = pd.Index(list(columns), dtype=object, name=axis)
    return f


# --- by asset type and transaction type ---------------------------------------------------------

def test_labels_shared_by_several_asset_types_are_weight_averaged():
    w, r = holdings([
        (D1, "s1", A.STOCK, 0.3, 0.0), (D1, "s2", A.STOCK, 0.2, 0.025), (D1, "h1", A.HK_STOCK, 0.1, 0.02),
        (D1, "o1", A.OPTION, 0.05, 0.1), (D1, "c", A.CASH, 0.35, 0.0),
        (D2, "h1", A.HK_STOCK, 0.2, 0.01),
    ])
    concerned = dates(D1, D2, name="day")
    weights, returns = c.classify_by_transaction_type(w, r, concerned)
    expected_w = frame({"股票": [0.6, 0.2], "期权": [0.05, 0.0], "现金": [0.35, 0.0]}, concerned, "industry")
    expected_w = expected_w.rename(columns={"期权": "其他"})
    pdt.assert_frame_equal(weights, expected_w, atol=1e-15, rtol=0)
    np.testing.assert_allclose(returns["股票"], [0.007 / 0.6, 0.01], rtol=1e-14)
    assert returns.index.name == "day" and returns.columns.name == "industry"

    weights, returns = c.classify_by_asset_type(w, r, concerned)
    assert list(weights.columns) == [A.chinese(t) for t in (A.STOCK, A.HK_STOCK, A.OPTION, A.CASH)]
    np.testing.assert_allclose(returns[A.chinese(A.STOCK)], [0.005 / 0.5, 0.0], atol=1e-16)


def test_dates_missing_returns_and_skipped_types():
    w, r = holdings([
        ("2023-12-29", "s1", A.STOCK, 0.9, 0.5),        # outside the concerned dates
        (D1, "s1", A.STOCK, 0.4, 0.01), (D1, "s2", A.STOCK, 0.1, np.nan),
        (D1, "b1", A.BOND, 0.3, None),                   # bonds have no returns at all
        (D3, "f1", A.FUND, 0.2, 0.03),
    ])
    concerned = pd.DatetimeIndex([D3, D1, D2])          # unnamed and unsorted: kept as given
    weights, returns = c.classify_by_asset_type(w, r, concerned)
    assert list(weights.columns) == [A.chinese(A.STOCK), A.chinese(A.FUND)]
    assert weights.index.equals(concerned) and weights.index.name is None
    np.testing.assert_allclose(weights.to_numpy(), [[0.0, 0.2], [0.5, 0.0], [0.0, 0.0]])
    # The holding without a return keeps its weight in the denominator.
    np.testing.assert_allclose(returns.to_numpy(), [[0.0, 0.03], [0.004 / 0.5, 0.0], [0.0, 0.0]])


def test_returns_are_paired_by_key_not_position():
    w, r = holdings([(D1, "a", A.STOCK, 0.2, 0.01), (D1, "b", A.STOCK, 0.6, 0.03)])
    r = pd.concat([r.iloc[::-1], pd.Series([9.0], index=pd.MultiIndex.from_tuples(
        [(pd.Timestamp(D2), "z", A.STOCK)], names=r.index.names))])
    _, returns = c.classify_by_asset_type(w, r, dates(D1))
    assert returns.iloc[0, 0] == pytest.approx((0.002 + 0.018) / 0.8, rel=1e-14)


def test_offsetting_positions_give_zero_or_infinite_return():
    w, r = holdings([(D1, "a", A.FUTURES, 0.5, 0.01), (D1, "b", A.FUTURES, -0.5, 0.01),
                     (D2, "a", A.FUTURES, 0.5, 0.02), (D2, "b", A.FUTURES, -0.5, 0.01)])
    weights, returns = c.classify_by_asset_type(w, r, dates(D1, D2))
    assert weights.iloc[:, 0].tolist() == [0.0, 0.0]
    assert returns.iloc[0, 0] == 0.0 and np.isposinf(returns.iloc[1, 0])


def test_empty_holdings_give_tables_without_columns():
    w, r = holdings([(D1, "a", A.STOCK, 0.5, 0.01)])
    concerned = dates(D1, D2)
    for function in (c.classify_by_asset_type, c.classify_by_transaction_type):
        weights, returns = function(w.iloc[:0], r.iloc[:0], concerned)
        assert weights.shape == returns.shape == (2, 0) and weights.index.equals(concerned)
        assert weights.dtypes.empty and weights.columns.name == "industry"


@pytest.mark.parametrize("types, got", [([7], "numpy.int64"), ([A.STOCK, np.nan], "float"), ([None], "float")],
                         ids=["integer", "missing after a string", "None"])
def test_asset_type_must_be_plain_str(types, got):
    index = pd.MultiIndex.from_tuples([(pd.Timestamp(D1), f"id{i}", t) for i, t in enumerate(types)],
                                      names=["date", "order_book_id", "asset_type"])
    s = pd.Series(0.1, index=index)
    for classify in (c.classify_by_asset_type, c.classify_by_transaction_type):
        with pytest.raises(TypeError, match=rf"^Argument 'asset_type' has incorrect type \(expected str, got {got}\)$"):
            classify(s, s, dates(D1))


def test_keyword_arguments_follow_the_documented_names():
    w, r = holdings([(D1, "a", A.STOCK, 0.5, 0.01)])
    c.classify_by_asset_type(shift_daily_weights=w, daily_returns=r, concerned_dates=dates(D1))
    c.classify_by_transaction_type(indv_day_weights=w, indv_day_returns=r, concerned_dates=dates(D1))
    c.classify_by_industry(indv_day_weights=w, indv_day_returns=r, concerned_dates=dates(D1),
                           standard=BS.TRANSACTION_TYPE)
    with pytest.raises(TypeError):
        c.classify_by_asset_type(w, r)


# --- by industry standard: dispatch, asset class and instrument classifiers --------------------

@pytest.fixture
def market(use_market):
    instruments = pd.DataFrame({
        "order_book_id": ["s1", "s2", "T2403", "CU2402", "IF2401"],
        "type": ["CS", "CS", "Future", "Future", "Future"],
        "asset_type": [A.STOCK, A.STOCK, A.FUTURES, A.FUTURES, A.FUTURES],
        "symbol": "x",
        "product": [None, None, "Government", "Commodity", "Index"],
        "industry_name": ["制造业", "金融业", "国债", "铜", "股指"],
    })
    bonds = pd.DataFrame({"order_book_id": ["b1", "b2", "b3"], "sector1": ["金融", "其他", "城投"],
                          "sector2": ["银行", None, "平台"]})
    return use_market(movarex.Market(pd.bdate_range("2024-01-01", "2024-01-31"),
                                     instruments=instruments, bond_basic_info=bonds))


@pytest.mark.parametrize("standard, got", [(None, "NoneType"), (type("S", (str,), {})(BS.SHENWAN), "S")])
def test_standard_must_be_exactly_str(standard, got):
    w, r = holdings([(D1, "s1", A.STOCK, 0.5, 0.01)])
    with pytest.raises(TypeError, match=rf"^Argument 'standard' has incorrect type \(expected str, got {got}\)$"):
        c.classify_by_industry(w, r, dates(D1), standard)


def test_unknown_standard_is_not_implemented():
    w, r = holdings([(D1, "s1", A.STOCK, 0.5, 0.01)])
    with pytest.raises(NotImplementedError) as raised:
        c.classify_by_industry(w, r, dates(D1), "sws")
    assert raised.value.args == ("sws",)


def test_transaction_type_standard_is_the_transaction_type_panels():
    w, r = holdings([(D2, "s1", A.STOCK, 0.5, 0.01), (D1, "c", A.CASH, 0.5, 0.0)])
    concerned = dates(D2, D1)
    got = c.classify_by_industry(w, r, concerned, BS.TRANSACTION_TYPE)
    for a, b in zip(got, c.classify_by_transaction_type(w, r, concerned)):
        pdt.assert_frame_equal(a, b)


def test_asset_class_standard(market):
    w, r = holdings([(D1, "s1", A.STOCK, 0.4, 0.02), (D1, "T2403", A.FUTURES, 0.2, -0.01),
                     (D1, "c", A.CASH, 0.3, None), (D2, "s1", A.STOCK, 0.5, 0.01)])
    concerned = dates(D2, D1, D3)
    weights, returns = c.classify_by_industry(w, r, concerned, BS.ASSET_CLASS)
    assert set(weights.columns) == {"权益类", "固收类衍生品", "现金类"}
    assert weights.columns.name is None and list(weights.index) == sorted(concerned)
    weights, returns = weights[["权益类", "固收类衍生品", "现金类"]], returns[["权益类", "固收类衍生品", "现金类"]]
    np.testing.assert_allclose(weights.to_numpy(), [[0.4, 0.2, 0.3], [0.5, 0, 0], [0, 0, 0]])
    # Cash without returns is still cash, at a zero return.
    np.testing.assert_allclose(returns.to_numpy(), [[0.02, -0.01, 0.0], [0.01, 0, 0], [0, 0, 0]])


def test_asset_class_of_one_identifier_under_two_asset_types(market):
    # The identifier counts in every class any of its holdings falls in.
    w, r = holdings([(D1, "x", A.STOCK, 0.4, 0.02), (D2, "x", A.BOND, 0.1, 0.01)])
    weights, _ = c.classify_by_industry(w, r, dates(D1, D2), BS.ASSET_CLASS)
    np.testing.assert_allclose(weights[["权益类", "固收类"]].to_numpy(), [[0.4, 0.4], [0.1, 0.1]])


def test_bond_sector_worked_example(market):
    w, r = holdings([
        (D1, "b2", A.BOND, 0.1, 0.01), (D1, "b1", A.BOND, 0.2, 0.02),
        (D1, "s1", A.STOCK, 0.1, 0.03), (D1, "s2", A.STOCK, 0.2, 0.015),
        (D2, "b2", A.BOND, 0.1, 0.01), (D2, "c", A.CASH, 0.9, 0.0001),
        (D3, "s1", A.STOCK, 0.3, 0.02),
    ])
    weights, returns = c.classify_by_industry(w, r, dates(D1, D2, D3), BS.BOND_SECTOR1)
    assert list(weights.columns) == ["其他", "金融", CASH]
    np.testing.assert_allclose(weights.to_numpy(), [[0.4, 0.2, 0], [0.1, 0, 0.9], [0.3, 0, 0]], atol=1e-15)
    np.testing.assert_allclose(returns.to_numpy(),
                               [[0.0175, 0.02, 0], [0.01, 0, 0.0001], [0.02, 0, 0]], rtol=1e-13)


def test_bond_sector_with_cash_only_besides_adds_zero_other(market):
    w, r = holdings([(D1, "b1", A.BOND, 0.6, 0.01), (D1, "b3", A.BOND, 0.2, 0.02), (D1, "c", A.CASH, 0.2, 0.0)])
    weights, returns = c.classify_by_industry(w, r, dates(D1), BS.BOND_SECTOR2)
    assert list(weights.columns) == ["银行", "平台", CASH, "其他"]
    assert weights.iloc[0].tolist() == [0.6, 0.2, 0.2, 0.0]


def test_bond_sector2_asks_once_for_the_distinct_bonds(market, monkeypatch):
    calls = []
    real = movarex.bond.get_basic_info
    monkeypatch.setattr(movarex.bond, "get_basic_info",
                        lambda ids, fields: calls.append((list(ids), list(fields))) or real(ids, fields))
    w, r = holdings([(D1, "b3", A.BOND, 0.3, 0.01), (D1, "b1", A.BOND, 0.2, 0.02), (D2, "b3", A.BOND, 0.3, 0.0)])
    c.classify_by_industry(w, r, dates(D1, D2), BS.BOND_SECTOR2)
    assert calls == [(["b3", "b1"], ["sector1", "sector2"])]


def test_nation_econ_without_stocks(market):
    w, r = holdings([(D1, "b1", A.BOND, 0.3, 0.01), (D1, "b2", A.BOND, 0.1, 0.03), (D1, "c", A.CASH, 0.6, 0.0)])
    weights, returns = c.classify_by_industry(w, r, dates(D1), BS.NATION_ECON)
    assert list(weights.columns) == [CASH, "其他"]
    np.testing.assert_allclose(weights.iloc[0], [0.6, 0.4])
    np.testing.assert_allclose(returns.iloc[0], [0.0, 0.006 / 0.4], rtol=1e-13)


def test_futures_varieties_and_uncovered_cash(market):
    # Cash with weights but no returns: no cash column, and its weight is not "其他" either.
    w, r = holdings([(D1, "CU2402", A.FUTURES, 0.3, 0.01), (D1, "T2403", A.FUTURES, 0.1, -0.02),
                     (D2, "IF2401", A.FUTURES, 0.2, 0.03), (D1, "c", A.CASH, 0.6, None)])
    weights, returns = c.classify_by_industry(w, r, dates(D1, D2), BS.FUTURES_VARIETIES)
    assert list(weights.columns) == ["铜", "国债", "股指", "其他"]
    np.testing.assert_allclose(weights.to_numpy(), [[0.3, 0.1, 0, 0], [0, 0, 0.2, 0]])
    np.testing.assert_allclose(returns.to_numpy(), [[0.01, -0.02, 0, 0], [0, 0, 0.03, 0]])


def test_instrument_classification_needs_returns_of_the_classified_type(market):
    w, r = holdings([(D1, "b1", A.BOND, 0.3, None), (D1, "s1", A.STOCK, 0.2, 0.01)])
    with pytest.raises(KeyError):
        c.classify_by_industry(w, r, dates(D1), BS.BOND_SECTOR1)


def test_empty_holdings_for_every_non_stock_standard(market):
    w, r = holdings([(D1, "a", A.BOND, 0.5, 0.01)])
    for standard in (BS.ASSET_CLASS, BS.BOND_SECTOR1, BS.NATION_ECON, BS.FUTURES_VARIETIES):
        weights, returns = c.classify_by_industry(w.iloc[:0], r.iloc[:0], dates(D2, D1), standard)
        assert weights.shape == (2, 0) and list(weights.index) == sorted(dates(D1, D2))
        assert weights.dtypes.empty


# --- the module-private steps -------------------------------------------------------------------

def test_compute_is_one_asset_types_weight_and_weight_averaged_return_per_held_date():
    w, r = holdings([(D1, "s1", A.STOCK, 0.3, 0.01), (D1, "s2", A.STOCK, 0.2, np.nan), (D1, "c", A.CASH, 0.5, 0.0),
                     (D3, "s1", A.STOCK, 0.4, 0.02), (D3, "b", A.BOND, 0.6, None)])
    weight, ret = c._compute(w, r, A.STOCK)
    selected_w = w.loc[(slice(None), slice(None), A.STOCK)]
    selected_r = r.loc[(slice(None), slice(None), A.STOCK)]
    expected_w = selected_w.groupby(level="date").sum()
    expected_r = (selected_w * selected_r).groupby(level="date").sum() / expected_w
    pdt.assert_series_equal(weight, expected_w, rtol=1e-15)
    pdt.assert_series_equal(ret, expected_r, rtol=1e-15)
    # Not held, or held without returns: no pair.
    assert c._compute(w, r, A.OPTION) == (None, None) and c._compute(w, r, A.BOND) == (None, None)
    with pytest.raises(TypeError, match="asset_type"):
        c._compute(w, r, None)


def test_class_by_asset_type_keeps_the_held_dates_and_their_gaps():
    w, r = holdings([(D1, "s1", A.STOCK, 0.5, 0.01), (D1, "c", A.CASH, 0.5, 0.0),
                     (D3, "h1", A.HK_STOCK, 0.2, 0.03), (D3, "o1", A.OPTION, 0.8, 0.1)])
    assets = [A.CASH, A.STOCK, A.FUND, A.HK_STOCK]                # a type not held is passed over
    weights, returns = c._class_by_asset_type(w, r, assets, c.asset_type_2_transaction_type)
    expected_w = frame({"现金": [0.5, np.nan], "股票": [0.5, 0.2]}, dates(D1, D3), "industry")
    pdt.assert_frame_equal(weights, expected_w)
    pdt.assert_frame_equal(returns, frame({"现金": [0.0, np.nan], "股票": [0.01, 0.03]}, dates(D1, D3), "industry"))
    # The public function is this over the held types, laid on the requested dates and filled.
    concerned = dates(D1, D2, D3)
    public = c.classify_by_transaction_type(w, r, concerned)
    private = c._class_by_asset_type(w, r, list(dict.fromkeys(w.index.get_level_values(2))),
                                     c.asset_type_2_transaction_type)
    for got, table in zip(public, private):
        pdt.assert_frame_equal(got, table.reindex(concerned).fillna(0))


def test_try_fill_cash_sets_the_cash_column_in_place_on_the_tables_rows():
    w, r = holdings([(D1, "c", A.CASH, 0.4, 0.001), (D3, "c", A.CASH, 0.6, 0.002), (D1, "s", A.STOCK, 0.6, 0.0)])
    weights = frame({CASH: [9.0, 9.0], "x": [1.0, 1.0]}, dates(D1, D2))
    returns = weights.copy()
    assert c._try_fill_cash(w, r, weights, returns) is None
    assert list(weights.columns) == [CASH, "x"]                   # replaced where it stands
    np.testing.assert_array_equal(weights[CASH], [0.4, np.nan])   # D3 is no row of the tables
    np.testing.assert_array_equal(returns[CASH], [0.001, np.nan])
    untouched = frame({"x": [1.0]}, dates(D1))
    c._try_fill_cash(w.drop(A.CASH, level=2), r, untouched, untouched)
    assert list(untouched.columns) == ["x"]
