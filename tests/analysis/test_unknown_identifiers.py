"""Identifiers the market does not know (a mistyped benchmark, a stale holding) end every public
analysis in the error its data step raises, or in the documented value for instruments without
data; they never pass for instruments whose returns are all missing or zero."""
import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.bond_factor.attribution import multiperiod_bond_factor_attribution
from kestrum.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from kestrum.analysis.campisi.campisi import chinabond_data_preprocessing
from kestrum.analysis.classification import get_asset_class
from kestrum.analysis.dastrel import dastrel_analysis
from kestrum.analysis.stock_factor.quobin import get_stock_index_factor_and_rtn_live
from kestrum.analysis.stock_factor.zantor import factor_equity_daily_attribution
from kestrum.analysis.velmora import Velmora
from kestrum.const import AssetType, BenchmarkType
from kestrum.exceptions import MissingData
from movarex import Market

CALENDAR = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"])
RETURN_DAYS = pd.DatetimeIndex(CALENDAR[1:], name="date")
KNOWN = {"S1": AssetType.STOCK, "B1": AssetType.BOND, "P1": AssetType.PUBLIC_FUND}


@pytest.fixture
def market(use_market, no_cache):
    instruments = [("S1", "CS", AssetType.STOCK, None), ("B1", "Bond", AssetType.BOND, None),
                   ("IDX", "INDX", AssetType.INDEX, "stock"), ("BIDX", "INDX", AssetType.INDEX, "bond"),
                   ("CB1", "Convertible", AssetType.CONVERTIBLE, None)]
    returns = [(i, d, 0.001 * (k + 1)) for k, i in enumerate([*KNOWN, "IDX"]) for d in CALENDAR]
    return use_market(Market(
        CALENDAR,
        instruments=pd.DataFrame(instruments, columns=["order_book_id", "type", "asset_type", "index_type"]
                                 ).assign(symbol=lambda t: t["order_book_id"]),
        returns=pd.DataFrame(returns, columns=["order_book_id", "date", "return"]),
        index_weights=pd.DataFrame([("IDX", CALENDAR[0], "S1", 1.0), ("BIDX", CALENDAR[0], "B1", 1.0)],
                                   columns=["index_id", "date", "order_book_id", "weight"]),
        bond_index_valuations=pd.DataFrame({"order_book_id": "BIDX", "date": CALENDAR,
                                            "price_eod": [100.0, 100.1, 100.2, 100.3]}),
        funds=pd.DataFrame({"order_book_id": ["P1"], "type": ["Bond"]}),
        factor_exposures=pd.DataFrame({"model": "v1", "order_book_id": "S1", "date": CALENDAR,
                                       "size": 0.5, "comovement": 1.0}),
        prices=pd.DataFrame({"order_book_id": ["CB1", "CB1", "S1", "S1"], "date": [*CALENDAR[:2]] * 2,
                             "close": [110.0, 115.0, 9.0, 9.9]}),
        convertibles=pd.DataFrame({"order_book_id": ["CB1"], "stock_code": ["S1"], "par_value": [100.0],
                                   "listed_date": ["2023-06-01"]}),
        conversion_prices=pd.DataFrame({"order_book_id": ["CB1"], "info_date": ["2023-06-01"],
                                        "effective_date": ["2023-06-01"], "conversion_price": [10.0]}),
    ))


def positions(*held):
    """DailyWeights: the identifiers held in equal parts on every position date."""
    index = pd.MultiIndex.from_tuples([(d, i, KNOWN.get(i, t)) for d in CALENDAR[:-1] for i, t in held],
                                      names=["date", "order_book_id", "asset_type"])
    return pd.Series(1.0 / len(held), index=index, name="weight")


def decomposition(benchmark, *held):
    return lambda: dastrel_analysis(positions(*held), None, benchmark)


def index(detail):
    return {"type": BenchmarkType.INDEX, "detail": detail}


CASH = {"type": BenchmarkType.CASH, "detail": 0.0}


def convertible_terms_without_the_unknown_bond(answer):
    terms, previous_closes = answer
    assert list(terms.index) == list(previous_closes.index) == ["CB1"]
    np.testing.assert_allclose(terms.loc["CB1"].to_numpy(), [5 / 110, -4 / 110, 9 / 110], rtol=1e-12)


def no_asset_class(answer):
    assert answer == "其他"


# case -> (call, the error it ends in, or a check of the documented value it gives)
CASES = {
    "mistyped index benchmark": (decomposition(index("IDX.TYPO"), ("S1", None)), KeyError),
    "mistyped member of a mixed benchmark": (
        decomposition({"type": BenchmarkType.MIXED_INDEX, "detail": {"IDX": 0.5, "IDX.TYPO": 0.5}}, ("S1", None)),
        KeyError),
    "mistyped bond index benchmark": (decomposition(index("BIDX.TYPO"), ("B1", None)), KeyError),
    "mistyped index of a live benchmark": (
        lambda: Velmora(positions(("S1", None)), index("IDX.TYPO"), is_live=True).benchmark_daily_return, KeyError),
    "unknown stock held": (decomposition(CASH, ("S1", None), ("S9", AssetType.STOCK)), KeyError),
    "unknown bond held": (decomposition(CASH, ("B1", None), ("B9", AssetType.BOND)), KeyError),
    "unknown public fund held": (decomposition(CASH, ("P1", None), ("P9", AssetType.PUBLIC_FUND)), KeyError),
    "mistyped bond index of bond factor attribution": (
        lambda: multiperiod_bond_factor_attribution(None, pd.Series(0.001, index=RETURN_DAYS), "BIDX.TYPO"),
        KeyError),
    "unknown stock index of stock index factor data": (
        lambda: get_stock_index_factor_and_rtn_live("IDX.TYPO", RETURN_DAYS, industry_mapping="sw2021"),
        ValueError),
    "unknown stocks alone in factor exposure attribution": (
        lambda: factor_equity_daily_attribution(*(pd.Series(v, index=pd.MultiIndex.from_product([RETURN_DAYS, ["S9"]]))
                                                  for v in (1.0, 0.01)), RETURN_DAYS, "v1", "sw2021"),
        MissingData),
    "unknown bonds alone in Campisi attribution": (lambda: chinabond_data_preprocessing(["B9"], CALENDAR[1], CALENDAR[-1]),
                                                   MissingData),
    "unknown convertible beside a known one": (lambda: calc_convertible_attribution_terms(["CB1", "CB9"], CALENDAR[1]),
                                               convertible_terms_without_the_unknown_bond),
    "unknown public fund classified by asset class": (lambda: get_asset_class(AssetType.PUBLIC_FUND, "P9"),
                                                      no_asset_class),
}


@pytest.mark.parametrize("case", list(CASES))
def test_unknown_identifiers_end_in_the_documented_error_or_value(market, analysis, case):
    call, outcome = CASES[case]
    if isinstance(outcome, type):
        with pytest.raises(outcome):
            call()
    else:
        outcome(call())
