"""Linking coefficients and linked allocation/selection effects against the same in pandas."""
import numpy as np
import pandas as pd

import pandas_reference as reference
from _timing import best_of, report
from kestrum.analysis.linking import linking_coef
from kestrum.analysis.tirvesh import calc_tirvesh_attribution

N_DATES, N_CATEGORIES = 2500, 100


def main():
    rng = np.random.default_rng(0)
    dates = pd.bdate_range("2015-01-05", periods=N_DATES, name="date")
    categories = pd.Index([f"industry{i:03d}" for i in range(N_CATEGORIES)], name="industry")

    def panel(low, high):
        return pd.DataFrame(rng.uniform(low, high, (N_DATES, N_CATEGORIES)), index=dates,
                            columns=categories)

    p = pd.Series(rng.normal(0.0004, 0.01, N_DATES), index=dates, name="return")
    zero = pd.Series(0.0, index=dates, name="return")
    np.testing.assert_allclose(linking_coef(p, zero), reference.linking_coef(p, zero), rtol=1e-12)
    report(f"linking_coef ({N_DATES} dates)", best_of(lambda: linking_coef(p, zero)),
           best_of(lambda: reference.linking_coef(p, zero)))

    wp, wb = panel(0, 0.02), panel(0, 0.02)
    rp, rb = panel(-0.03, 0.03), panel(-0.03, 0.03)
    kp, kb = linking_coef(p, zero), linking_coef(p * 0.8, zero)
    args = (wp, rp, wb, rb, kp, kb)
    for got, want in zip(calc_tirvesh_attribution(*args), reference.tirvesh(*args)):
        np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-9)
    report(f"calc_tirvesh_attribution ({N_DATES} x {N_CATEGORIES})",
           best_of(lambda: calc_tirvesh_attribution(*args)), best_of(lambda: reference.tirvesh(*args)))


if __name__ == "__main__":
    main()
