"""The portfolio's daily Campisi terms and its spread buckets by implied rating and by sector."""
import numpy as np
import pandas as pd
import pytest

import movarex

from _campisi_market import bond_market, treasury, valuation
from kestrum.analysis.campisi.campisi import (calc_attribution_terms, calc_portfolio_attribution_terms,
                                             chinabond_data_preprocessing)
from kestrum.exceptions import MissingData

D = pd.Timestamp
BANK = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09"]
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
BUCKETS = ["implied_rate_modified_duration", "implied_rate_weight", "implied_rate_spread_return",
           "sector_modified_duration", "sector_weight", "sector_spread_return"]


def rating(bond, i):
    # B2 moves from AA to A+ on 01-08; B3 is never rated.
    return {"B1": "AA", "B2": "A+" if i >= 4 else "AA", "B3": None, "B4": "AAA"}[bond]


@pytest.fixture
def market(use_market):
    # Durations move every day, so that the previous day's and the day before's differ.
    rows = [valuation(b, d, ytm=0.03 + 0.002 * i * (k + 1) + 0.001 * k, md=2.0 + k + 0.1 * i * (k + 1),
                      accrued=1.0 + 0.01 * i, term=2.0 + k, rating=rating(b, i))
            for i, d in enumerate(BANK) for k, b in enumerate(["B1", "B2", "B3", "B4"])]
    info = {"order_book_id": ["B1", "B2", "B4"], "sector1": ["金融债", "政府债券", "城投债"],
            "sector2": ["政策性银行普通金融债", "国债", None]}
    # The calendar runs a day beyond the valuations and curves.
    return use_market(bond_market(BANK + ["2024-01-10"], rows, curves=treasury(BANK), basic_info=info))


def weights(dates, rows):
    return pd.DataFrame(rows, index=pd.DatetimeIndex(dates), columns=["B1", "B2", "B3", "B4"], dtype=float)


W = weights(BANK[1:4], [[0.3, 0.1, 0.5, np.nan], [0.3, 0.2, 0.4, 0.0], [0.2, 0.2, 0.5, np.nan]])
RETURN_DATES = pd.DatetimeIndex(BANK[2:5])


def bond_terms():
    data, curve, rate_change = chinabond_data_preprocessing(["B1", "B2", "B3", "B4"], BANK[1], BANK[4])
    return data, calc_attribution_terms(data, curve, rate_change)


def test_terms_weight_each_bond_by_the_previous_position(market):
    table = W.copy()
    portfolio_terms, _ = calc_portfolio_attribution_terms(table)
    _, per_bond = bond_terms()
    assert list(portfolio_terms.columns) == TERMS
    pd.testing.assert_index_equal(portfolio_terms.index, RETURN_DATES, check_names=False)
    held = W.set_axis(RETURN_DATES).fillna(0.0)
    for name in TERMS:
        expected = (per_bond[name][W.columns] * held).sum(axis=1)
        np.testing.assert_allclose(portfolio_terms[name], expected, rtol=1e-13, atol=1e-18)
    # The caller's table gains the next bank day, with missing weights.
    assert table.index[-1] == D("2024-01-08") and table.iloc[-1].isna().all()
    pd.testing.assert_frame_equal(table.iloc[:-1], W)


def test_buckets(market):
    _, buckets = calc_portfolio_attribution_terms(W.copy())
    data, per_bond = bond_terms()
    assert list(buckets) == BUCKETS
    for table in buckets.values():
        pd.testing.assert_index_equal(table.index, RETURN_DATES, check_names=False)
        assert not table.isna().any().any()
    assert buckets["implied_rate_weight"].columns.tolist() == ["AAA", "AA", "A+", "other"]
    assert sorted(buckets["sector_weight"].columns) == sorted(["政策性银行债", "国债", "城投债", "其他"])

    spread = per_bond["spread_return"]
    duration = data["modified_duration"].unstack("order_book_ids")  # the day's own duration
    d1, d2, d3 = RETURN_DATES
    # 01-04 earns the positions of 01-03 with the durations they carried from 01-03.
    expected_aa = {"weight": 0.4, "spread": (0.3 * spread.loc[d1, "B1"] + 0.1 * spread.loc[d1, "B2"]) / 0.4,
                   "duration": (0.3 * duration.loc[D(BANK[1]), "B1"] + 0.1 * duration.loc[D(BANK[1]), "B2"]) / 0.4}
    got_aa = {"weight": buckets["implied_rate_weight"].loc[d1, "AA"],
              "spread": buckets["implied_rate_spread_return"].loc[d1, "AA"],
              "duration": buckets["implied_rate_modified_duration"].loc[d1, "AA"]}
    assert got_aa == pytest.approx(expected_aa, rel=1e-13)
    # B2 is in A+ from the day its rating changes; the never-held B4 keeps AAA and 城投债 at 0.
    assert buckets["implied_rate_weight"].loc[[d2, d3], "A+"].tolist() == [0.0, 0.2]
    assert buckets["implied_rate_weight"]["other"].tolist() == [0.5, 0.4, 0.5]
    assert buckets["sector_weight"]["其他"].tolist() == [0.5, 0.4, 0.5]
    assert buckets["sector_spread_return"].loc[d3, "国债"] == pytest.approx(spread.loc[d3, "B2"], rel=1e-13)
    for kind in ("implied_rate", "sector"):
        label = "AAA" if kind == "implied_rate" else "城投债"
        for what in ("weight", "spread_return", "modified_duration"):
            assert (buckets[f"{kind}_{what}"][label] == 0.0).all()


def test_single_position_date(market):
    portfolio_terms, buckets = calc_portfolio_attribution_terms(W.iloc[2:].copy())
    pd.testing.assert_index_equal(portfolio_terms.index, pd.DatetimeIndex(["2024-01-08"]), check_names=False)
    assert buckets["sector_weight"].loc[D("2024-01-08")].to_dict() == pytest.approx(
        {"政策性银行债": 0.2, "国债": 0.2, "其他": 0.5, "城投债": 0.0})


def test_second_call_earns_nothing_on_the_added_row(market):
    table = W.copy()
    calc_portfolio_attribution_terms(table)
    portfolio_terms, buckets = calc_portfolio_attribution_terms(table)
    assert table.index[-1] == D("2024-01-09") and len(table) == 5
    assert (portfolio_terms.loc[D("2024-01-09")] == 0.0).all()
    assert all((b.loc[D("2024-01-09")] == 0.0).all() for b in buckets.values())


def provider_down(*args, **kwargs):
    raise ConnectionError("basic information unavailable")


@pytest.mark.parametrize("dates, error, sector_lookup", [
    (["2024-01-03", "2024-01-06", "2024-01-08"], KeyError, None),  # a Saturday: no bank trading date
    (["2024-01-08", "2024-01-09"], MissingData, None),  # no treasury curve on the next bank day
    (["2024-01-03", "2024-01-04"], ConnectionError, provider_down),  # fails after the terms
])
def test_failing_call_leaves_the_weights_unchanged(market, monkeypatch, dates, error, sector_lookup):
    if sector_lookup:
        monkeypatch.setattr(movarex.bond, "get_basic_info", sector_lookup)
    table = weights(dates, [[0.3, 0.1, 0.5, 0.1]] * len(dates))
    before = table.copy()
    with pytest.raises(error):
        calc_portfolio_attribution_terms(table)
    pd.testing.assert_frame_equal(table, before)
