"""The Campisi terms of every bond and day."""
import numpy as np
import pandas as pd
import pytest

from _campisi_market import NaN, records
from kestrum.analysis.campisi.campisi import calc_attribution_terms

D0, D1, D2, D3 = pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"])
COLUMNS = ["static_return", "accrued_interest_change", "previous_dirty_price_eod", "previous_modified_duration",
           "delta_ytm"]
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]

# On D2: X is the worked example (duration 2.0, treasury change 0.002, curve shift 0.001, ytm change
# 0.005); Y lacks its previous duration and its carry; Z lacks its accrual; W's previous dirty
# price is 0. D1 only bases the changes and is never reported.
ROWS = [
    ("X", D1, 9.0, 9.0, 9.0, 9.0, 9.0), ("X", D2, 0.0003, 0.01, 100.0, 2.0, 0.005), ("X", D3, 0.0003, 0.01, 100.0, 2.0, 0.0),
    ("Y", D1, 9.0, 9.0, 9.0, 9.0, 9.0), ("Y", D2, NaN, 0.01, 100.0, NaN, 0.005), ("Y", D3, 0.0003, 0.0, 100.0, 2.0, 0.0),
    ("Z", D1, 9.0, 9.0, 9.0, 9.0, 9.0), ("Z", D2, 0.0003, NaN, 100.0, 3.0, 0.0), ("Z", D3, 0.0003, 0.0, 100.0, 2.0, 0.0),
    ("W", D1, 9.0, 9.0, 9.0, 9.0, 9.0), ("W", D2, 0.0003, 0.01, 0.0, 1.0, 0.0), ("W", D3, 0.0003, 0.0, 0.0, 1.0, 0.0),
]


@pytest.fixture
def terms():
    data = records(ROWS, COLUMNS)
    # Treasury curve: up 10bp at every tenor on D2, then up 20bp at 1y only on D3.
    curve = pd.DataFrame({1.0: [0.02, 0.02, 0.021, 0.023], 5.0: [0.03, 0.03, 0.031, 0.031]},
                         index=pd.DatetimeIndex([D0, D1, D2, D3], name="date"))
    rate_change = pd.DataFrame({"X": [9.0, 0.002, 0.0], "Y": [9.0, 0.002, 0.0], "Z": [9.0, 0.001, 0.0],
                                "W": [9.0, 0.0, 0.0]}, index=pd.DatetimeIndex([D1, D2, D3]))
    return calc_attribution_terms(data, curve, rate_change)


def test_tables_are_dates_after_the_first_by_bonds(terms):
    assert list(terms) == TERMS
    for table in terms.values():
        pd.testing.assert_index_equal(table.index, pd.DatetimeIndex([D2, D3], name="date"))
        assert sorted(table.columns) == ["W", "X", "Y", "Z"]
        assert not table.isna().any().any()


@pytest.mark.parametrize("bond, expected", [
    ("X", {"income_return": 0.0003, "coupon_return": 0.0001, "premium_discount_return": 0.0002,
           "yield_curve_return": -0.004, "shift_return": -0.002, "twist_return": -0.002, "spread_return": -0.006}),
    ("Y", {"income_return": 0.0, "coupon_return": 0.0001, "premium_discount_return": -0.0001,
           "yield_curve_return": 0.0, "shift_return": 0.0, "twist_return": 0.0, "spread_return": 0.0}),
    ("Z", {"income_return": 0.0003, "coupon_return": 0.0, "premium_discount_return": 0.0003,
           "yield_curve_return": -0.003, "shift_return": -0.003, "twist_return": 0.0, "spread_return": 0.003}),
    ("W", {"income_return": 0.0003, "coupon_return": np.inf, "premium_discount_return": -np.inf,
           "yield_curve_return": 0.0, "shift_return": -0.001, "twist_return": 0.001, "spread_return": 0.0}),
])
def test_terms_of_the_day(terms, bond, expected):
    got = {name: terms[name].loc[D2, bond] for name in TERMS}
    assert got == pytest.approx(expected, abs=1e-15)


def test_curve_split_and_zero_over_zero(terms):
    x = {name: terms[name].loc[D2, "X"] for name in TERMS}
    assert x["shift_return"] + x["twist_return"] == pytest.approx(x["yield_curve_return"], abs=1e-18)
    assert x["yield_curve_return"] + x["spread_return"] == pytest.approx(-2.0 * 0.005, abs=1e-18)
    # The curve's average change on D3 is (0.002 + 0) / 2 whatever the bond's term.
    assert terms["shift_return"].loc[D3].to_dict() == pytest.approx({"X": -0.002, "Y": -0.002, "Z": -0.002,
                                                                     "W": -0.001})
    assert terms["coupon_return"].loc[D3, "W"] == 0.0  # 0 / 0


def test_repeated_bond_date_cannot_be_unstacked():
    data = records(ROWS + [ROWS[1]], COLUMNS)
    with pytest.raises(ValueError, match="duplicate"):
        calc_attribution_terms(data, pd.DataFrame({1.0: [0.02]}), pd.DataFrame({"X": [0.0]}))
