"""Brinson attribution (250 dates x 31 industries, five industries the portfolio does not hold)
against the same computation written in pandas."""
import numpy as np
import pandas as pd

import pandas_reference as reference
from _timing import best_of, report
from kestrum.analysis.brinson.brinson import brinson_attribution
from movarex.sample import SW2021_L1

N_DAYS = 250


def main():
    rng = np.random.default_rng(1)
    dates = pd.bdate_range("2023-01-03", periods=N_DAYS, name="date")
    industries = pd.Index(SW2021_L1, name="industry")

    def panel(low, high):
        return pd.DataFrame(rng.uniform(low, high, (N_DAYS, len(industries))), index=dates, columns=industries)

    wp, wb = panel(0, 2 / len(industries)), panel(0, 2 / len(industries))
    wp.iloc[:, :5] = 0.0
    args = (wp, panel(-0.03, 0.03), wb, panel(-0.03, 0.03))
    ours, want = brinson_attribution(*args), reference.brinson(*args)
    for key in want:
        np.testing.assert_allclose(ours[key].to_numpy(), want[key].to_numpy(), rtol=1e-9, atol=1e-15)
    report(f"brinson_attribution ({N_DAYS} x {len(industries)})",
           best_of(lambda: brinson_attribution(*args), 20), best_of(lambda: reference.brinson(*args), 20))


if __name__ == "__main__":
    main()
