import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.tirvesh import bhb_attribution, calc_tirvesh_attribution
from pandas_reference import bhb_effects

D1, D2, D3 = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04"])


def panel(rows, dates):
    return pd.DataFrame(rows, index=pd.DatetimeIndex(dates))


def ones(dates):
    return pd.Series(1.0, index=pd.DatetimeIndex(dates))


def test_one_day_example():
    wp = panel({"X": [0.6], "Y": [0.4]}, [D1])
    wb = panel({"X": [0.5], "Y": [0.5]}, [D1])
    rp = panel({"X": [0.02], "Y": [0.01]}, [D1])
    rb = panel({"X": [0.01], "Y": [0.02]}, [D1])
    allocation, selection, weights = calc_tirvesh_attribution(wp, rp, wb, rb, ones([D1]), ones([D1]))
    np.testing.assert_allclose(allocation.to_numpy(), [0.001, -0.002], atol=1e-15)
    np.testing.assert_allclose(selection.to_numpy(), [0.006, -0.004], atol=1e-15)
    assert allocation.sum() + selection.sum() == pytest.approx(0.001)
    assert (allocation.name, selection.name) == ("allocation", "selection")
    assert allocation.index.name == selection.index.name == "sector"
    assert list(weights.columns) == ["portfolio_weight", "benchmark_weight", "active_weight"]
    np.testing.assert_allclose(weights["active_weight"].to_numpy(), [0.1, -0.1])


def test_alignment_fills_weights_forward_and_returns_with_zero():
    wp = panel({"X": [0.5, 0.7]}, [D1, D2])
    wb = panel({"X": [0.4, 0.3], "Y": [0.6, 0.7]}, [D1, D3])
    rp = panel({"X": [0.01, 0.02], "Z": [0.5, 0.5]}, [D1, D2])  # Z is no weight category
    rb = panel({"X": [0.02, 0.03, 0.04]}, [D1, D2, D3])  # no Y: its returns count as 0
    k = pd.Series([1.0, 1.1, 0.9, 5.0], index=pd.DatetimeIndex([D1, D2, D3, "2024-01-05"]))
    allocation, selection, weights = calc_tirvesh_attribution(wp, rp, wb, rb, k, k)

    dates, sectors = pd.DatetimeIndex([D1, D2, D3]), pd.Index(["X", "Y"])
    wp_aligned = pd.DataFrame({"X": [0.5, 0.7, 0.7], "Y": [0.0, 0.0, 0.0]}, index=dates)
    wb_aligned = pd.DataFrame({"X": [0.4, 0.4, 0.3], "Y": [0.6, 0.6, 0.7]}, index=dates)
    rp_aligned = pd.DataFrame({"X": [0.01, 0.02, 0.0], "Y": [0.0, 0.0, 0.0]}, index=dates)
    rb_aligned = pd.DataFrame({"X": [0.02, 0.03, 0.04], "Y": [0.0, 0.0, 0.0]}, index=dates)
    a, s = bhb_effects(wp_aligned, rp_aligned, wb_aligned, rb_aligned, k[dates], k[dates])
    pd.testing.assert_series_equal(allocation, a.sum().rename("allocation").rename_axis("sector"))
    pd.testing.assert_series_equal(selection, s.sum().rename("selection").rename_axis("sector"))
    pd.testing.assert_index_equal(weights.index, sectors)
    np.testing.assert_allclose(weights["portfolio_weight"], wp_aligned.mean())
    np.testing.assert_allclose(weights["benchmark_weight"], wb_aligned.mean())


def test_missing_coefficient_date_contributes_nothing():
    wp = panel({"X": [0.5, 0.5]}, [D1, D2])
    wb = panel({"X": [0.4, 0.4]}, [D1, D2])
    r = panel({"X": [0.01, 0.02]}, [D1, D2])
    allocation, selection, _ = calc_tirvesh_attribution(wp, r, wb, r, ones([D1]), ones([D1]))
    assert allocation["X"] == pytest.approx(0.1 * 0.01)
    assert selection["X"] == pytest.approx(0.0)


def test_empty_panels_keep_names():
    empty = pd.DataFrame(dtype=float)
    allocation, selection, weights = calc_tirvesh_attribution(
        empty, empty, empty, empty, pd.Series(dtype=float), pd.Series(dtype=float)
    )
    assert allocation.empty and selection.empty and weights.empty
    assert allocation.name == "allocation" and allocation.index.name == "sector"
    assert selection.name == "selection" and selection.index.name == "sector"
    assert list(weights.columns) == ["portfolio_weight", "benchmark_weight", "active_weight"]


def test_weight_index_keeps_shared_axis_name():
    wp = panel({"X": [0.5]}, [D1]).rename_axis(columns="industry")
    wb = panel({"X": [0.4]}, [D1]).rename_axis(columns="industry")
    *_, weights = calc_tirvesh_attribution(wp, wp, wb, wb, ones([D1]), ones([D1]))
    assert weights.index.name == "industry"


@pytest.mark.parametrize(
    "shape",
    ["aligned", "extra benchmark date", "missing coefficient", "different categories"],
)
def test_bhb_matches_pandas_arithmetic(shape):
    rng = np.random.default_rng(11)
    dates = pd.bdate_range("2024-01-02", periods=6)
    cats = ["A", "B", "C"]

    def random_panel(d=dates, c=cats):
        return pd.DataFrame(rng.uniform(-0.05, 0.3, (len(d), len(c))), index=d, columns=c)

    wp, rp, wb, rb = random_panel(), random_panel(), random_panel(), random_panel()
    kp = pd.Series(rng.uniform(0.9, 1.1, len(dates)), index=dates)
    kb = pd.Series(rng.uniform(0.9, 1.1, len(dates)), index=dates)
    if shape == "extra benchmark date":
        rb = random_panel(d=dates.append(pd.DatetimeIndex(["2024-02-01"])))
    elif shape == "missing coefficient":
        kp = kp.iloc[1:]
    elif shape == "different categories":
        wb = random_panel(c=["B", "C", "D"])
        rp = random_panel(c=["A", "C"])

    allocation, selection = bhb_attribution(wp, rp, wb, rb, kp, kb)
    expected_allocation, expected_selection = bhb_effects(wp, rp, wb, rb, kp, kb)
    pd.testing.assert_frame_equal(allocation, expected_allocation, check_freq=False)
    pd.testing.assert_frame_equal(selection, expected_selection, check_freq=False)
    if shape == "aligned":
        total = (allocation + selection).sum(axis=1)
        linked = kp * (wp * rp).sum(axis=1) - kb * (wb * rb).sum(axis=1)
        np.testing.assert_allclose(total, linked, rtol=1e-12)
