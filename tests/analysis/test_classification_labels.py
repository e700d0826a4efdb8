"""Label tables and per-instrument lookups of kestrum.analysis.classification."""
import subprocess
import sys

import pandas as pd
import pytest

import movarex
from kestrum.analysis import classification as c
from kestrum.const import AssetType

CALENDAR = pd.bdate_range("2024-01-01", "2024-01-31")


def members(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


@pytest.mark.parametrize("cls, expected", [
    (c.TransactionType, {"STOCK": "股票", "FUTURES": "期货", "FUND": "基金", "BOND": "债券",
                         "INDEX": "指数", "CASH": "现金", "OPTION": "期权"}),
    (c.AssetClass, {"FIXED_INCOME": "固收类", "FIXED_INCOME_DERIVATIVES": "固收类衍生品",
                    "EQUITY": "权益类", "EQUITY_DERIVATIVES": "权益类衍生品",
                    "COMMODITY_DERIVATIVES": "商品类衍生品", "CASH_EQUIVALENTS": "现金类"}),
    (c.FutureProductType, {"Government": "Government", "Index": "Index", "Commodity": "Commodity"}),
    (c.FundType, {k: k for k in ["Bond", "Stock", "Hybrid", "Money", "ShortBond", "StockIndex",
                                 "BondIndex", "Related", "QDII", "Other"]}),
])
def test_label_classes_are_plain_namespaces_of_str(cls, expected):
    got = members(cls)
    assert list(got.items()) == list(expected.items())
    assert all(type(v) is str for v in got.values())
    assert cls.__bases__ == (object,) and cls.__module__ == "kestrum.analysis.classification"
    assert not any(callable(v) for v in got.values())


def test_maps_and_default():
    assert c.INDUSTRY_DEFAULT == "其他" and type(c.INDUSTRY_DEFAULT) is str
    # Entries in their insertion order, not just the same contents.
    assert list(c.ASSET_TRANSACTION_TYPE_MAP.items()) == [
        (AssetType.STOCK, "股票"), (AssetType.FUND, "基金"), (AssetType.FUTURES, "期货"),
        (AssetType.BOND, "债券"), (AssetType.INDEX, "指数"), (AssetType.PUBLIC_FUND, "基金"),
        (AssetType.CASH, "现金"), (AssetType.CONVERTIBLE, "债券"), (AssetType.HK_STOCK, "股票")]
    assert list(c.ASSET_CLASS_MAP.items()) == [
        (AssetType.STOCK, "权益类"), (AssetType.FUND, "权益类"), (AssetType.BOND, "固收类"),
        (AssetType.INDEX, "权益类"), (AssetType.CASH, "现金类"), (AssetType.CONVERTIBLE, "固收类"),
        (AssetType.HK_STOCK, "权益类")]
    assert list(c.FUTURE_PRODUCT_ASSET_CLASS_MAP.items()) == [
        ("Commodity", "商品类衍生品"), ("Index", "权益类衍生品"), ("Government", "固收类衍生品")]
    assert list(c.FUND_TYPE_ASSET_CLASS_MAP.items()) == [
        ("Bond", "固收类"), ("Stock", "权益类"), ("Hybrid", "权益类"), ("Money", "现金类"),
        ("ShortBond", "固收类"), ("StockIndex", "权益类"), ("BondIndex", "固收类"), ("Related", "权益类"),
        ("QDII", "权益类"), ("Other", "权益类")]


@pytest.mark.parametrize("dependency", ["movarex", "kestrum.marketdata.industry_data", "kestrum.exceptions"])
def test_loading_fails_without_a_dependency(dependency):
    code = f"import sys; sys.modules[{dependency!r}] = None; import kestrum.analysis.classification"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode != 0 and "ImportError" in run.stderr


@pytest.fixture
def market(use_market):
    instruments = pd.DataFrame([
        ("IF2401", "Future", "Index", None, "股指"),
        ("T2403", "Future", "Government", None, "国债"),
        ("CU2402", "Future", "Commodity", None, "铜"),
        ("XX2402", "Future", "Mystery", None, None),
        ("NP2402", "Future", None, None, "无产品"),
        ("000001.XSHE", "CS", None, None, "金融业"),
        ("000002.XSHE", "CS", None, None, None),
        ("000300.XSHG", "INDX", None, None, None),
        ("OP_STOCK", "option", None, "000001.XSHE", None),
        ("OP_INDEX", "option", None, "000300.XSHG", None),
        ("OP_T", "option", None, "T2403", None),
        ("OP_CU", "option", None, "CU2402", None),
        ("OP_NONE", "option", None, None, None),
        ("OP_GONE", "option", None, "NOPE", None),
    ], columns=["order_book_id", "type", "product", "underlying_order_book_id", "industry_name"])
    instruments["asset_type"] = "x"
    instruments["symbol"] = instruments["order_book_id"]
    funds = pd.DataFrame({"order_book_id": ["F_MONEY", "F_SHORT", "F_QDII", "F_ODD"],
                          "type": ["Money", "ShortBond", "QDII", "Odd"]})
    bonds = pd.DataFrame({"order_book_id": ["B1", "B2", "B3"],
                          "sector1": ["金融", "城投", None],
                          "sector2": ["银行", None, None]})
    return use_market(movarex.Market(CALENDAR, instruments=instruments, funds=funds,
                                      bond_basic_info=bonds))


def test_asset_names_and_transaction_types():
    assert c.get_asset_cn_name(asset_type=AssetType.CASH) == AssetType.chinese(AssetType.CASH)
    assert c.get_asset_class(asset_type=AssetType.STOCK, order_book_id="x") == "权益类"
    assert c.asset_type_2_transaction_type(AssetType.PUBLIC_FUND) == "基金"
    assert c.asset_type_2_transaction_type(asset_type=AssetType.OPTION) == "其他"
    assert c.asset_type_2_transaction_type("no such type") == "其他"


@pytest.mark.parametrize("value, got", [(None, "NoneType"), (type("S", (str,), {})("stock"), "S")])
def test_transaction_type_takes_exactly_str(value, got):
    with pytest.raises(TypeError, match=rf"^Argument 'asset_type' has incorrect type \(expected str, got {got}\)$"):
        c.asset_type_2_transaction_type(value)


@pytest.mark.parametrize("asset_type, order_book_id, expected", [
    (AssetType.STOCK, "anything", "权益类"),
    (AssetType.CASH, None, "现金类"),
    (AssetType.CONVERTIBLE, "x", "固收类"),
    (AssetType.FUTURES, "IF2401", "权益类衍生品"),
    (AssetType.FUTURES, "T2403", "固收类衍生品"),
    (AssetType.FUTURES, "CU2402", "商品类衍生品"),
    (AssetType.FUTURES, "XX2402", "其他"),
    (AssetType.FUTURES, "NP2402", "其他"),
    (AssetType.FUTURES, "UNKNOWN", "其他"),
    (AssetType.PUBLIC_FUND, "F_MONEY", "现金类"),
    (AssetType.PUBLIC_FUND, "F_SHORT", "固收类"),
    (AssetType.PUBLIC_FUND, "F_QDII", "权益类"),
    (AssetType.PUBLIC_FUND, "F_ODD", "其他"),
    (AssetType.PUBLIC_FUND, "UNKNOWN", "其他"),
    (AssetType.OPTION, "OP_STOCK", "权益类衍生品"),
    (AssetType.OPTION, "OP_INDEX", "权益类衍生品"),
    (AssetType.OPTION, "OP_T", "固收类衍生品"),
    (AssetType.OPTION, "OP_CU", "商品类衍生品"),
    (AssetType.OPTION, "OP_NONE", "其他"),
    (AssetType.OPTION, "OP_GONE", "其他"),
    (AssetType.OPTION, "UNKNOWN", "其他"),
    ("warrant", "IF2401", "其他"),
])
def test_asset_class(market, asset_type, order_book_id, expected):
    assert c.get_asset_class(asset_type, order_book_id) == expected


def test_asset_class_of_mapped_types_asks_no_market(use_market):
    from movarex import _state
    _state.clear_market()  # any request would fail
    assert c.get_asset_class(AssetType.HK_STOCK, "x") == "权益类"


def test_industry_for_nation_and_futures(market):
    ids = ["000001.XSHE", "000002.XSHE", "IF2401", "000300.XSHG", "UNKNOWN", "000001.XSHE"]
    assert c.get_industry_for_nation(ids) == {
        "000001.XSHE": "金融业", "000002.XSHE": "其他", "IF2401": "其他", "000300.XSHG": "其他",
        "UNKNOWN": "其他"}
    assert c.get_industry_for_futures(order_book_ids=ids) == {
        "000001.XSHE": "其他", "000002.XSHE": "其他", "IF2401": "股指", "000300.XSHG": "其他",
        "UNKNOWN": "其他"}
    assert c.get_industry_for_nation([]) == {} and c.get_industry_for_futures([]) == {}


def test_bond_sector_levels(market, monkeypatch):
    ids = ["B1", "B2", "B3", "B9"]
    assert c.get_bond_sector(ids) == {"B1": "金融", "B2": "城投", "B3": None, "B9": "其他"}
    assert c.get_bond_sector(ids, 1.0) == c.get_bond_sector(ids, True) == c.get_bond_sector(ids)
    level2 = c.get_bond_sector(ids, level=2)
    assert level2["B1"] == "银行" and level2["B2"] == "城投" and level2["B9"] == "其他"
    assert pd.isna(level2["B3"])
    assert c.get_bond_sector(ids, 3) == level2
    assert c.get_bond_sector(["B9"]) == {"B9": "其他"}  # answer None

    # Rows the client answers beyond the request are kept.
    monkeypatch.setattr(movarex.bond, "get_basic_info",
                        lambda ids, fields: pd.DataFrame({"sector1": ["A", "B"]}, index=["B1", "EXTRA"]))
    assert c.get_bond_sector(["B1"]) == {"B1": "A", "EXTRA": "B"}


class _Broken:
    """A record whose optional attributes fail with something other than AttributeError."""
    type = "Future"

    @property
    def product(self):
        raise RuntimeError("feed down")

    industry_name = product


@pytest.mark.parametrize("call", [
    lambda: c.get_asset_class(AssetType.FUTURES, "IF2401"),
    lambda: c.get_industry_for_futures(["IF2401"]),
])
def test_record_errors_other_than_a_missing_attribute_pass_through(monkeypatch, call):
    monkeypatch.setattr(movarex, "instruments", lambda order_book_id: _Broken())
    with pytest.raises(RuntimeError, match="feed down"):
        call()


def test_signatures_reject_wrong_arguments():
    with pytest.raises(TypeError):
        c.get_asset_class(AssetType.STOCK)
    with pytest.raises(TypeError):
        c.get_bond_sector(["B1"], levels=2)
