"""Stock-industry classification against the same computation written directly in pandas."""
import numpy as np
import pandas as pd

import movarex
from _timing import best_of, report
from kestrum.analysis.classification import INDUSTRY_DEFAULT, classify_by_industry
from kestrum.const import AssetType, BrinsonStandard
from kestrum.marketdata import calendar_data, industry_data
from movarex import sample

N_DAYS, N_HELD, N_STOCKS = 500, 800, 1000


def pandas_stock_industry(weights, returns, concerned, standard):
    stock_weight = weights.xs(AssetType.STOCK, level="asset_type")
    stock_returns = returns.xs(AssetType.STOCK, level="asset_type")
    dates = concerned
    if not calendar_data.is_exchange_trading_date(concerned[0]):
        first = calendar_data.get_exchange_previous_trading_date(concerned[0])
        dates = calendar_data.get_bank_trading_dates(first, concerned[-1])
    stocks = stock_weight.index.get_level_values("order_book_id").unique().tolist()
    raw = industry_data.get_stock_industry(stocks, dates, standard)
    exposure = raw.reindex(stock_weight.index).groupby(level="order_book_id").ffill()
    industry_weights = exposure.mul(stock_weight, axis=0).groupby(level="date").sum()
    industry_returns = (exposure.mul(stock_weight * stock_returns, axis=0).groupby(level="date").sum()
                        / industry_weights)
    industry_weights, industry_returns = industry_weights.reindex(concerned), industry_returns.reindex(concerned)
    cash = weights.xs(AssetType.CASH, level="asset_type")
    cash_returns = returns.xs(AssetType.CASH, level="asset_type")
    cash_weight = cash.groupby(level="date").sum()
    label = AssetType.chinese(AssetType.CASH)
    industry_weights[label] = cash_weight
    industry_returns[label] = (cash * cash_returns).groupby(level="date").sum() / cash_weight
    industry_weights[INDUSTRY_DEFAULT] = np.nan
    industry_returns[INDUSTRY_DEFAULT] = np.nan
    return (industry_weights.sort_index().fillna(0.0), industry_returns.sort_index().fillna(0.0))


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

    ours, reference = classify_by_industry(*args), pandas_stock_industry(*args)
    for got, want in zip(ours, reference):
        np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-9, atol=1e-15)
        assert list(got.columns) == list(want.columns)
    report(f"classify_by_industry ({N_HELD} stocks x {N_DAYS} days)",
           best_of(lambda: classify_by_industry(*args), 3), best_of(lambda: pandas_stock_industry(*args), 3))
    fetch = best_of(lambda: industry_data.get_stock_industry(
        weights.index.get_level_values(1).unique().tolist(), concerned, BrinsonStandard.SHENWAN), 3)
    print(f"{'  of which the membership table (both sides)':<48} {fetch * 1e3:9.2f} ms")


if __name__ == "__main__":
    main()
