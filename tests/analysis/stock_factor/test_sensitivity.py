import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from kestrum.analysis.stock_factor.sensitivity import get_factor_return, sensitivity_analysis
from movarex import Market

D = pd.Timestamp
FACTORS = ["size", "beta", "银行"]
CALENDAR = pd.bdate_range("2020-12-01", "2024-02-01")


@pytest.fixture(scope="module")
def tables():
    rng = np.random.default_rng(3)
    wide = pd.DataFrame(rng.normal(0, 0.01, (len(CALENDAR), len(FACTORS))), index=CALENDAR, columns=FACTORS)
    rows = wide.stack().rename("value").rename_axis(["date", "factor"]).reset_index()
    curve = pd.DataFrame({"date": CALENDAR, "0S": 0.015, "1M": 0.016, "2M": 0.017, "3M": 0.018, "6M": 0.02, "9M": 0.021,
                          "1Y": 0.022, "2Y": 0.024, "3Y": 0.025})
    returns = pd.DataFrame({"p": rng.normal(0, 0.01, len(CALENDAR)), "b": rng.normal(0, 0.01, len(CALENDAR))},
                           index=CALENDAR)
    return rows.assign(model="v1", industry_mapping="sw2021"), curve, returns


@pytest.fixture
def market(use_market, tables):
    rows, curve, _ = tables
    return use_market(Market(CALENDAR, factor_returns=rows, yield_curve=curve))


def inputs(tables, start, end):
    """The portfolio's and the benchmark's returns over the calendar days from start to end, the
    two ends included even when they are not trading days."""
    returns = tables[2]
    days = returns.index[(returns.index >= D(start)) & (returns.index <= D(end))]
    days = days.union(pd.DatetimeIndex([D(start), D(end)]))
    on_days = returns.reindex(days, fill_value=0.001)
    return on_days["p"].rename_axis("date"), on_days["b"].rename_axis("date")


@pytest.mark.parametrize("start, end, ends", [
    ("2021-01-04", "2021-03-05", ["2021-03-05"]),                                  # 60 days
    ("2021-01-04", "2021-05-04", ["2021-04-04", "2021-05-04"]),                    # 120
    ("2021-01-04", "2021-07-23", ["2021-04-04", "2021-07-04", "2021-07-23"]),      # 200
    ("2021-01-04", "2021-10-01", ["2021-04-04", "2021-07-04", "2021-10-01"]),      # 270: from the start
    ("2021-01-04", "2021-10-02", ["2021-04-02", "2021-07-02", "2021-10-02"]),      # 271: from the end
    ("2021-01-04", "2021-10-31", ["2021-04-30", "2021-07-31", "2021-10-31"]),      # 300
    ("2021-01-04", "2022-01-04", ["2021-07-04", "2021-10-04", "2022-01-04"]),      # 365
    ("2021-01-04", "2022-01-05", ["2021-07-04", "2022-01-04", "2022-01-05"]),      # 366: 6 months
    ("2021-01-04", "2022-07-05", ["2021-07-04", "2022-01-04", "2022-07-04"]),      # 547: still from the start
    ("2021-01-04", "2022-07-06", ["2021-07-06", "2022-01-06", "2022-07-06"]),      # 548: from the end
    ("2021-01-04", "2024-01-04", ["2023-01-04", "2023-07-04", "2024-01-04"]),      # 1095
    ("2021-01-04", "2024-01-05", ["2022-01-05", "2023-01-05", "2024-01-05"]),      # 1096: yearly
    # One move of 12 months from 31 August, not two of 6; 6 months clip to the end of February.
    ("2021-08-31", "2022-10-05", ["2022-02-28", "2022-08-31", "2022-10-05"]),
])
def test_window_ends(market, tables, start, end, ends):
    records = sensitivity_analysis(*inputs(tables, start, end), "v1")
    assert [r["date"] for r in records] == ends
    assert all([d["factor"] for d in r["data"]] == FACTORS for r in records)


def test_each_window_is_the_statsmodels_fit_from_the_first_date(market, tables):
    p, b = inputs(tables, "2021-01-04", "2021-10-31")
    # A table date the inputs lack enters with returns of 0; an input date outside the table
    # (a Sunday) enters no regression.
    p, b = p.drop(D("2021-03-03")), b.drop(D("2021-03-03"))
    records = sensitivity_analysis(p, b, "v1")
    table = get_factor_return(D("2021-01-04"), D("2021-10-31"), "v1")
    table["benchmark"] = b.reindex(table.index, fill_value=0.0)
    excess = p.reindex(table.index, fill_value=0.0) - 0.020  # the 6M yield: 299 days from the first table date
    for record in records:
        window = slice(D("2021-01-04"), D(record["date"]))
        fit = sm.OLS(excess.loc[window], sm.add_constant(table.loc[window], has_constant="add")).fit()
        # The same calls on the same data; only the BLAS kernels may round differently by alignment.
        np.testing.assert_allclose([d["portfolio"] for d in record["data"]], fit.params.iloc[1:-1], rtol=1e-12)
        np.testing.assert_allclose([d["t_statistics"] for d in record["data"]], fit.tvalues.iloc[1:-1], rtol=1e-12)
        assert all(type(d["portfolio"]) is float for d in record["data"])


@pytest.mark.parametrize("reorder, error", [(lambda s: s.iloc[::-1], AssertionError),
                                            (lambda s: s.iloc[1:], ValueError)])
def test_inputs_on_other_dates_are_refused(market, tables, reorder, error):
    p, b = inputs(tables, "2021-01-04", "2021-03-05")
    with pytest.raises(error):
        sensitivity_analysis(p, reorder(b), "v1")


def test_inputs_must_be_series(market, tables):
    p, _ = inputs(tables, "2021-01-04", "2021-03-05")
    with pytest.raises(TypeError):
        sensitivity_analysis(p, p.to_frame(), "v1")
