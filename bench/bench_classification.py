"""Stock-industry classification against the same computation written directly in pandas."""
import numpy as np
import pandas as pd

import movarex
import pandas_reference as reference
from _timing import best_of, report
from kestrum.analysis.classification import classify_by_industry
from kestrum.const import AssetType, BrinsonStandard
from kestrum.marketdata import industry_data
from movarex import sample

N_DAYS, N_HELD, N_STOCKS = 500, 800, 1000


def main():
    market = sample.build(seed=1, n_stocks=N_STOCKS, start="2021-01-01", end="2023-02-28")
    movarex.use_market(market)
    days = market.exchange_calendar[:N_DAYS]
    instruments = market.table("instruments")
    stocks = instruments.loc[instruments["asset_type"] == AssetType.STOCK, "order_book_id"].to_numpy()
    rng = np.random.default_rng(0)
    rows = []
    for day in days:
        held = np.sort(rng.choice(stocks, N_HELD, replace=False))
        rows.append(pd.DataFrame({"date": day, "order_book_id": held, "asset_type": AssetType.STOCK}))
        rows.append(pd.DataFrame({"date": [day], "order_book_id": ["CNY"], "asset_type": [AssetType.CASH]}))
    index = pd.MultiIndex.from_frame(pd.concat(rows, ignore_index=True))
    weights = pd.Series(rng.uniform(0.0, 0.002, len(index)), index=index, name="weight")
    returns = pd.Series(rng.normal(0.0005, 0.02, len(index)), index=index, name="return")
    concerned = pd.DatetimeIndex(days, name="date")
    args = (weights, returns, concerned, BrinsonStandard.SHENWAN)

    for got, want in zip(classify_by_industry(*args), reference.stock_industry(*args)):
        np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-9, atol=1e-15)
        assert list(got.columns) == list(want.columns)
    report(f"classify_by_industry ({N_HELD} stocks x {N_DAYS} days)",
           best_of(lambda: classify_by_industry(*args), 3), best_of(lambda: reference.stock_industry(*args), 3))
    fetch = best_of(lambda: industry_data.get_stock_industry(
        weights.index.get_level_values(1).unique().tolist(), concerned, BrinsonStandard.SHENWAN), 3)
    print(f"{'  of which the membership table (both sides)':<48} {fetch * 1e3:9.2f} ms")


if __name__ == "__main__":
    main()
