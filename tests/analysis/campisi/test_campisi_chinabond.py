"""ChinaBond valuations prepared for the Campisi terms, and the rating fill of downgraded bonds."""
import numpy as np
import pandas as pd
import pytest

from _campisi_market import bond_market, treasury, valuation
from kestrum.analysis.campisi.campisi import chinabond_data_preprocessing, downgrade_fillna
from kestrum.exceptions import MissingData

D = pd.Timestamp
# Thursday, Friday, then Monday to Thursday: the window starts on the Friday, so the Thursday is
# the day before the window.
BANK = ["2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09", "2024-01-10", "2024-01-11"]
WINDOW = pd.DatetimeIndex(BANK[1:5])
COLUMNS = ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment",
           "implied_credit_rate", "accrued_interest_change", "delta_ytm", "previous_dirty_price_eod",
           "previous_modified_duration", "static_return"]


def ytm_of(i, bond):
    return 0.03 + 0.001 * i + (0.01 if bond == "B2" else 0.0)


@pytest.fixture
def market(use_market):
    rows = []
    for i, d in enumerate(BANK):
        # B1 pays its coupon on Monday 01-08: the accrual restarts from 0.1.
        rows.append(valuation("B1", d, ytm=ytm_of(i, "B1"), md=2.0 + 0.1 * i, dirty=100.0 + i,
                              accrued=[2.8, 2.9, 0.1, 0.2, 0.3, 0.4][i], rating="AA(2)" if i == 2 else "AA"))
        if d != "2024-01-09":  # B2 has no valuation on a day the others have
            rows.append(valuation("B2", d, ytm=ytm_of(i, "B2"), md=3.0, accrued=1.0 + 0.01 * i, rating="A+(2)"))
        rows.append(valuation("B3", d, rating="A(2)-" if i % 2 else None))
    return use_market(bond_market(BANK, rows))


def test_table_shape_and_daily_quantities(market):
    data, curve, rate_change = chinabond_data_preprocessing(["B3", "B4", "B2", "B1"], "2024-01-05", "2024-01-10")

    assert list(data.columns) == COLUMNS
    assert data.index.names == ["order_book_ids", "date"]
    pd.testing.assert_index_equal(data.index, pd.MultiIndex.from_product(
        [["B3", "B4", "B2", "B1"], WINDOW], names=["order_book_ids", "date"]))
    assert data.loc["B4"].isna().all().all()  # asked for, never valued
    pd.testing.assert_index_equal(rate_change.index, WINDOW)

    b1 = data.loc["B1"]
    assert b1["implied_credit_rate"].tolist() == ["AA"] * 4
    assert data.loc["B2", "implied_credit_rate"].dropna().tolist() == ["A+"] * 3
    assert data.loc["B3", "implied_credit_rate"].tolist() == ["A(2)-", "A(2)-", "A(2)-", "A(2)-"]
    # Measured against the day before the window; the coupon day earns the new accrual.
    np.testing.assert_allclose(b1["accrued_interest_change"], [0.1, 0.1, 0.1, 0.1])
    np.testing.assert_allclose(b1["delta_ytm"], [0.001] * 4)
    assert b1["previous_dirty_price_eod"].tolist() == [100.0, 101.0, 102.0, 103.0]
    assert b1["previous_modified_duration"].tolist() == pytest.approx([2.0, 2.1, 2.2, 2.3])
    # Calendar days since the previous bank day: Friday 1, Monday 3.
    np.testing.assert_allclose(b1["static_return"], b1["ytm"] * np.array([1, 3, 1, 1]) / 365, rtol=1e-15)

    b2 = data.loc["B2"]
    assert b2.loc[D("2024-01-09")].isna().all()
    assert b2.loc[D("2024-01-10"), "delta_ytm"] == pytest.approx(ytm_of(4, "B2") - ytm_of(2, "B2"))


def test_date_without_any_valuation_is_completed(use_market):
    rows = [valuation(b, d, ytm=0.03 + 0.001 * i, md=2.0, accrued=1.0 + 0.01 * i,
                      rating="AA-" if (b == "B1" and i == 4) else "AA")
            for i, d in enumerate(BANK) for b in ("B1", "B2") if d != "2024-01-09"]
    use_market(bond_market(BANK, rows))
    data, _, rate_change = chinabond_data_preprocessing(["B1", "B2"], "2024-01-05", "2024-01-10")
    gap, after = D("2024-01-09"), D("2024-01-10")
    # B2 keeps its gaps, with its rating carried over the empty day.
    assert data.loc[("B2", gap), "implied_credit_rate"] == "AA"
    assert data.loc[("B2", gap), ["ytm", "modified_duration", "period_of_repayment"]].isna().all()
    assert np.isnan(data.loc[("B2", after), "delta_ytm"])
    assert np.isnan(data.loc[("B2", after), "accrued_interest_change"])
    assert rate_change.loc[[gap, after], "B2"].isna().all()
    # B1 falls from AA to AA- on 01-10: a downgraded bond has no gap left.
    assert data.loc["B1"].drop(columns="implied_credit_rate").notna().all().all()
    assert data.loc[("B1", gap), "ytm"] == 0.0


def test_no_valuation_at_all_is_reported(market):
    with pytest.raises(MissingData) as raised:
        chinabond_data_preprocessing(["B8", "B9"], "2024-01-05", "2024-01-10")
    assert raised.value.label == "中债估值数据"
    assert raised.value.identifiers == ["B8", "B9"]
    assert raised.value.dates == list(pd.DatetimeIndex(BANK[:5]))


def test_date_without_treasury_curve_is_reported(use_market):
    use_market(bond_market(BANK, [valuation("B1", d) for d in BANK], curves=treasury(BANK[:2] + BANK[3:])))
    with pytest.raises(MissingData) as raised:
        chinabond_data_preprocessing(["B1"], "2024-01-05", "2024-01-10")
    assert (raised.value.label, raised.value.dates) == ("中债国债收益率曲线", [D("2024-01-08")])


FIELDS = ["ytm", "modified_duration"]


def gap_table(ratings, gap=True):
    """Bond X rated `ratings` on consecutive days from the second day, ytm missing on its last
    day when `gap`; bond Z, rated AAA without gaps, starts a day earlier."""
    days = pd.date_range("2024-01-01", periods=len(ratings) + 1)
    rows = [("Z", days[0], 0.02, 1.0, "AAA")]
    rows += [("X", d, np.nan if gap and k == len(ratings) - 1 else 0.03, np.nan if k == 0 else 2.0, r)
             for k, (d, r) in enumerate(zip(days[1:], ratings))]
    index = pd.MultiIndex.from_tuples([r[:2] for r in rows], names=["order_book_id", "date"])
    return pd.DataFrame([r[2:] for r in rows], index=index, columns=FIELDS + ["implied_credit_rate"])


@pytest.mark.parametrize("ratings, completed, downgraded", [
    ([None, "AA", None, "AA-"], ["AA", "AA", "AA", "AA-"], True),
    (["AAA", "AAA", "AA+"], ["AAA", "AAA", "AA+"], True),
    (["AA", "AA+"], ["AA", "AA+"], False),
    # No credit rating to fall from: a first score of 0 or below is no downgrade.
    (["无评级", "AA", "AA"], ["无评级", "AA", "AA"], False),
    ([None, "other", "A"], ["other", "other", "A"], False),
    ([None, None], [None, None], False),
])
def test_rating_completion_and_downgrade(ratings, completed, downgraded):
    table = gap_table(ratings)
    z_before = table.loc["Z"].copy()
    assert downgrade_fillna(table, FIELDS) is table
    x = table.loc["X"]
    assert x["implied_credit_rate"].tolist() == completed
    assert x[FIELDS].notna().all().all() == downgraded
    if downgraded:
        assert x["ytm"].iloc[-1] == 0.0 and x["modified_duration"].iloc[0] == 0.0
    pd.testing.assert_frame_equal(table.loc["Z"], z_before)


def test_rated_c_rows_zeroed_and_gapless_table_left_alone():
    table = gap_table(["AA", "C", "CC", "C-", None], gap=False)
    table.loc[("X", pd.Timestamp("2024-01-03")), "ytm"] = 3.1
    table.loc[("X", pd.Timestamp("2024-01-02")), "modified_duration"] = 2.0
    downgrade_fillna(table, FIELDS)
    x = table.loc["X"]
    assert x["ytm"].tolist() == [0.03, 0.0, 0.03, 0.03, 0.03]
    assert x["modified_duration"].tolist() == [2.0, 0.0, 2.0, 2.0, 2.0]
    assert x["implied_credit_rate"].tolist()[-1] is None  # no gap: ratings are not completed
