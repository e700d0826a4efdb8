import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.stock_factor.risk import YIELD_CURVE_TENORS, get_risk_free_rate
from movarex import Market

LABELS = ["0S", "1M", "2M", "3M", "6M", "9M", "1Y", "2Y", "3Y", "4Y", "5Y", "6Y", "7Y", "8Y", "9Y", "10Y", "15Y",
          "20Y", "30Y", "40Y", "50Y"]
START = "2020-01-02"


@pytest.fixture
def market(use_market):
    # Each tenor's yield names its position; on other days every yield is 0.5. The 9M yield of
    # 2020-06-01 is missing.
    days = ["2019-01-01", "2020-01-01", START, "2020-06-01", "2021-01-01"]
    curve = pd.DataFrame(0.5, index=pd.to_datetime(days), columns=LABELS)
    for day in ("2019-01-01", "2020-01-01", START, "2020-06-01"):
        curve.loc[pd.Timestamp(day)] = [i / 100 for i in range(len(LABELS))]
    curve.loc[pd.Timestamp("2020-06-01"), "9M"] = np.nan
    return use_market(Market(pd.bdate_range("2019-01-01", "2021-01-31"), yield_curve=curve.rename_axis("date")))


def test_tenor_table():
    assert YIELD_CURVE_TENORS == [(0, "0S"), (30, "1M"), (60, "2M"), (90, "3M"), (180, "6M"), (270, "9M"),
                                  (365, "1Y"), (730, "2Y"), (1095, "3Y"), (1460, "4Y"), (1825, "5Y"), (2190, "6Y"),
                                  (2555, "7Y"), (2920, "8Y"), (3285, "9Y"), (3650, "10Y"), (5475, "15Y"),
                                  (7300, "20Y"), (10950, "30Y"), (14600, "40Y"), (18250, "50Y")]


@pytest.mark.parametrize("days, label", [
    (0, "0S"), (29, "0S"), (30, "1M"), (269, "6M"), (270, "9M"), (364, "9M"), (365, "1Y"), (366, "1Y"),
    (1094, "2Y"), (1095, "3Y"), (5474, "10Y"), (5475, "15Y"), (18250, "50Y"), (40000, "50Y"), (-3, "0S"),
])
def test_the_longest_tenor_the_period_reaches(market, days, label):
    end = pd.Timestamp(START) + pd.Timedelta(days=days)
    assert get_risk_free_rate(START, end) == LABELS.index(label) / 100


@pytest.mark.parametrize("start, end, label", [
    ("2020-01-01", "2021-01-01", "1Y"),                       # 366 days of a leap year
    ("2019-01-01", "2019-12-31", "9M"),                       # 364 days
    (pd.Timestamp("2020-01-02 18:00"), "2020-02-01", "0S"),   # 29.25 days count as 29
])
def test_calendar_days_between_the_dates(market, start, end, label):
    assert get_risk_free_rate(start, end) == LABELS.index(label) / 100


def test_a_missing_yield_is_zero(market):
    assert get_risk_free_rate("2020-06-01", "2021-03-01") == 0
    assert get_risk_free_rate("2020-06-01", "2021-06-01") == LABELS.index("1Y") / 100


def test_no_curve_fails(market):
    with pytest.raises(TypeError):
        get_risk_free_rate("2020-03-02", "2020-06-01")
