"""Linking coefficients and linked allocation/selection effects against the same in pandas."""
import numpy as np
import pandas as pd

from _reference import aligned_sector_panels
from _timing import best_of, report
from kestrum.analysis.linking import linking_coef
from kestrum.analysis.tirvesh import calc_tirvesh_attribution

N_DATES, N_CATEGORIES = 2500, 100


def pandas_linking_coef(p, b):
    p_nv, b_nv = (p + 1).prod(), (b + 1).prod()
    if p_nv < 0 or b_nv < 0 or (p < -1).any() or (b < -1).any():
        raise ValueError("negative growth")
    a = (p_nv - b_nv) / (np.log(p_nv) - np.log(b_nv)) if p_nv != b_nv else b_nv
    alpha = (np.log1p(p) - np.log1p(b)) / (p - b)
    alpha = alpha.where(np.isfinite(alpha), 1 / (1 + b))
    return a * alpha


def pandas_tirvesh(wp, rp, wb, rb, kp, kb):
    wp, rp, wb, rb = aligned_sector_panels(wp, rp, wb, rb)
    weights = pd.concat([wp.mean().rename("portfolio_weight"), wb.mean().rename("benchmark_weight"),
                         (wp.mean() - wb.mean()).rename("active_weight")], axis=1)
    allocation = ((wp - wb) * rb.mul(kb, axis=0)).sum().rename("allocation").rename_axis("sector")
    selection = (wp * (rp.mul(kp, axis=0) - rb.mul(kb, axis=0))).sum().rename("selection")
    return allocation, selection.rename_axis("sector"), weights


def main():
    rng = np.random.default_rng(0)
    dates = pd.bdate_range("2015-01-05", periods=N_DATES, name="date")
    categories = pd.Index([f"industry{i:03d}" for i in range(N_CATEGORIES)], name="industry")

    def panel(low, high):
        return pd.DataFrame(rng.uniform(low, high, (N_DATES, N_CATEGORIES)), index=dates,
                            columns=categories)

    p = pd.Series(rng.normal(0.0004, 0.01, N_DATES), index=dates, name="return")
    zero = pd.Series(0.0, index=dates, name="return")
    np.testing.assert_allclose(linking_coef(p, zero), pandas_linking_coef(p, zero), rtol=1e-12)
    report(f"linking_coef ({N_DATES} dates)", best_of(lambda: linking_coef(p, zero)),
           best_of(lambda: pandas_linking_coef(p, zero)))

    wp, wb = panel(0, 0.02), panel(0, 0.02)
    rp, rb = panel(-0.03, 0.03), panel(-0.03, 0.03)
    kp, kb = linking_coef(p, zero), linking_coef(p * 0.8, zero)
    args = (wp, rp, wb, rb, kp, kb)
    ours, reference = calc_tirvesh_attribution(*args), pandas_tirvesh(*args)
    for got, want in zip(ours, reference):
        np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-9)
    report(f"calc_tirvesh_attribution ({N_DATES} x {N_CATEGORIES})",
           best_of(lambda: calc_tirvesh_attribution(*args)), best_of(lambda: pandas_tirvesh(*args)))


if __name__ == "__main__":
    main()
