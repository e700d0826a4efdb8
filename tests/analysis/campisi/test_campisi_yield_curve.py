"""The treasury yield at each bond's remaining term: SciPy's linear interpolation with
extrapolation, to the last bit, on every date of the window."""
import numpy as np
import pandas as pd
import pytest
from scipy.interpolate import interp1d

from _campisi_market import bond_market, records, treasury, valuation
from kestrum.analysis.campisi.campisi import _yield_curve_fitting, get_yield_curve_data
from kestrum.exceptions import MissingData
from kestrum.marketdata import bond_data

D = pd.Timestamp
BANK = ["2024-01-02", "2024-01-03", "2024-01-04"]


def test_fitting_matches_scipy_on_random_curves():
    rng = np.random.default_rng(7)
    for _ in range(300):
        n = rng.integers(2, 12)
        tenors = rng.choice([0.08, 0.25, 0.5, 1.0, 2.0, 3.0, 5.0, 7.0, 10.0, 20.0, 30.0, 50.0], n, replace=False)
        yields = rng.uniform(0.01, 0.04, n)
        if rng.random() < 0.3:
            yields[rng.integers(n)] = np.nan
        terms = np.concatenate([rng.uniform(-1, 60, 20), tenors, [np.nan]])
        curve = pd.Series(yields, index=tenors)  # tenors in random order
        got = _yield_curve_fitting(pd.Series(terms), curve)
        want = interp1d(tenors, yields, kind="linear", fill_value="extrapolate")(terms)
        np.testing.assert_array_equal(got.to_numpy(), want)


@pytest.mark.parametrize("term, rate", [(0.5, 0.03), (1.0, 0.05), (0.25, 0.02), (0.1, 0.014), (2.0, 0.09)])
def test_fitting_interpolates_and_extends_end_segments(term, rate):
    curve = pd.Series([0.05, 0.02], index=[1.0, 0.25])
    got = _yield_curve_fitting(pd.Series([term], index=["B1"]), curve)
    assert got.index.tolist() == ["B1"]
    assert got["B1"] == pytest.approx(rate, abs=1e-15)


def test_fitting_needs_two_tenors():
    with pytest.raises(ValueError, match="at least 2 entries"):
        _yield_curve_fitting(pd.Series([1.0]), pd.Series([0.02], index=[1.0]))


def chinabond(rows):
    table = records(rows, ["period_of_repayment"])
    return table.rename_axis(["order_book_id", "date"])


def test_rates_by_date_and_bond(use_market, monkeypatch):
    use_market(bond_market(BANK, [], curves=treasury(BANK, tenors=(1.0, 5.0), level=0.02, slope=0.001,
                                                       moves={"2024-01-03": 0.001})))
    answers, layer = [], bond_data.get_treasury_bond_yield

    def recorded(dates):
        answers.append(layer(dates))
        return answers[-1]

    monkeypatch.setattr(bond_data, "get_treasury_bond_yield", recorded)
    # B2 has no row on 01-03 and a missing term on 01-04; B3 exists only outside the dates.
    data = chinabond([("B1", d, 2.0) for d in BANK] + [("B2", "2024-01-02", 3.0), ("B2", "2024-01-04", np.nan),
                                                     ("B3", "2024-01-05", 1.0)])
    curve, rates = get_yield_curve_data(data, BANK)
    assert curve is answers[0]
    pd.testing.assert_index_equal(rates.index, pd.DatetimeIndex(BANK))
    assert sorted(rates.columns) == ["B1", "B2"]
    np.testing.assert_allclose(rates["B1"], [0.022, 0.023, 0.022], rtol=1e-14)
    assert rates.loc[D("2024-01-02"), "B2"] == pytest.approx(0.023)
    assert rates["B2"].iloc[1:].isna().all()


@pytest.mark.parametrize("curve_dates, valued_dates, label, date", [
    (BANK[1:], BANK, "中债国债收益率曲线", BANK[0]),
    (BANK[:2], BANK[:2], "中债估值数据", BANK[2]),  # the valuation is looked up first
    (BANK[:1] + BANK[2:], BANK[:1] + BANK[2:], "中债估值数据", BANK[1]),
])
def test_first_date_lacking_data_is_reported(use_market, curve_dates, valued_dates, label, date):
    use_market(bond_market(BANK, [], curves=treasury(curve_dates)))
    with pytest.raises(MissingData) as raised:
        get_yield_curve_data(chinabond([("B1", d, 2.0) for d in valued_dates]), BANK)
    assert (raised.value.label, raised.value.dates) == (label, [D(date)])
