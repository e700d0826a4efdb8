"""Velmora and index holding returns on the sample market against the same computation in pandas."""
import numpy as np
import pandas as pd

import movarex
from _timing import best_of, report
from kestrum.analysis import velmora
from kestrum.analysis.benchmark import get_index_holding_return
from kestrum.analysis.velmora import Velmora
from kestrum.marketdata import daily_return_data, index_weight_data
from kestrum.utils.pandas_util import shift1_by_trading_date
from movarex import sample

N_DAYS = 500
INDEX = "000300.XSHG"  # 300 constituents on the market below
BENCHMARK = {"type": "index", "detail": INDEX}
MEMBERS = ["asset_weight", "portfolio_virtual_holdings", "shifted_leverage_ratio",
           "portfolio_daily_return", "benchmark_info", "benchmark_name", "benchmark_type",
           "benchmark_detail", "is_live", "shifted_asset_weight", "asset_holding_return",
           "portfolio_holding_return_no_leverage", "shifted_asset_weight_no_leverage", "dates",
           "benchmark_daily_return", "benchmark_holding_return"]


def portfolio(market):
    """500 holdings on each of N_DAYS position dates, across six asset-type groups."""
    instruments = market.table("instruments")
    picks = []
    for asset_type, count in (("stock", 440), ("bond", 40), ("convertible", 10), ("futures", 5),
                              ("option", 4), ("cash", 1)):
        ids = instruments.loc[instruments["asset_type"] == asset_type, "order_book_id"].tolist()[:count]
        picks += [(i, asset_type) for i in ids]
    days = market.exchange_calendar[:N_DAYS]
    index = pd.MultiIndex.from_tuples([(d, i, t) for d in days for i, t in picks],
                                      names=["date", "order_book_id", "asset_type"])
    rng = np.random.default_rng(0)
    return pd.Series(rng.uniform(0.0, 2.0 / len(picks), len(index)), index=index)


def pandas_virtual_holdings(weights):
    weight_parts, return_parts = [], []
    for asset_types, getter in velmora._virtual_holding_map:
        group = weights[weights.index.get_level_values(2).isin(asset_types)]
        if group.empty:
            continue
        group = group.copy()
        group.index = group.index.remove_unused_levels()
        group.index = group.index.set_levels(shift1_by_trading_date(group.index.levels[0]), level=0)
        days = group.index.levels[0]
        ids = group.index.get_level_values(1).unique()
        table = getter(ids, days).unstack().swaplevel()
        looked_up = table.loc[group.index.droplevel(2)]
        weight_parts.append(group)
        return_parts.append(pd.Series(looked_up.to_numpy(), index=group.index))
    holdings = pd.concat([pd.concat(weight_parts).rename("weight"),
                          pd.concat(return_parts).rename("return")], axis=1)
    return holdings.sort_index()


def pandas_index_holding_return(order_book_id, dates):
    weights = index_weight_data.get_stock_index_weight(order_book_id,
                                                       shift1_by_trading_date(dates, right=False))
    returns = daily_return_data.get_equity_daily_returns(weights.columns, dates)
    weights.index = dates
    return (returns * weights).sum(axis=1).rename("return")


def pandas_velmora(weights, leverage):
    holdings = pandas_virtual_holdings(weights)
    w, r = holdings["weight"], holdings["return"]
    days = holdings.index.get_level_values("date").unique().sort_values()
    leverage.index = days
    sums = (w * r).groupby(level="date").sum()
    trading = pd.to_datetime(movarex.get_trading_dates(sums.index[0], sums.index[-1]))
    daily = sums.reindex(trading).fillna(0.0)
    dates = daily.index.rename("date")
    no_leverage = w.mul(1 / leverage, level="date")
    holding = (r * no_leverage).groupby(level="date").sum().reindex(dates)
    benchmark_daily = daily_return_data.get_equity_daily_returns([INDEX], dates)[INDEX].rename("return")
    benchmark_holding = pandas_index_holding_return(INDEX, dates)
    return holdings, daily, dates, no_leverage, holding, benchmark_daily, benchmark_holding


def main():
    market = sample.build(n_stocks=880, start="2021-09-01", end="2023-12-31")
    movarex.use_market(market)
    weights = portfolio(market)

    def leverage():
        return pd.Series(np.linspace(1.0, 1.5, N_DAYS))

    def ours():
        v = Velmora(weights, BENCHMARK, leverage_ratio=leverage())
        return v, [getattr(v, name) for name in MEMBERS]

    v, _ = ours()
    holdings, daily, dates, no_leverage, holding, b_daily, b_holding = pandas_velmora(weights, leverage())
    pd.testing.assert_frame_equal(v.portfolio_virtual_holdings, holdings, rtol=1e-12)
    for got, want in ((v.portfolio_daily_return, daily), (v.shifted_asset_weight_no_leverage, no_leverage),
                      (v.portfolio_holding_return_no_leverage, holding), (v.benchmark_daily_return, b_daily),
                      (v.benchmark_holding_return, b_holding)):
        np.testing.assert_allclose(got.to_numpy(), want.to_numpy(), rtol=1e-9)
    pd.testing.assert_index_equal(v.dates, dates)
    report(f"Velmora, every member ({len(weights) // N_DAYS} holdings x {N_DAYS} days)",
           best_of(ours, repeat=3), best_of(lambda: pandas_velmora(weights, leverage()), repeat=3))

    days = market.exchange_calendar[1:N_DAYS + 1]
    np.testing.assert_allclose(get_index_holding_return(INDEX, days).to_numpy(),
                               pandas_index_holding_return(INDEX, days).to_numpy(), rtol=1e-9)
    report(f"get_index_holding_return (300 constituents x {N_DAYS} days)",
           best_of(lambda: get_index_holding_return(INDEX, days)),
           best_of(lambda: pandas_index_holding_return(INDEX, days)))
    weight_days = shift1_by_trading_date(days, right=False)
    columns = index_weight_data.get_stock_index_weight(INDEX, weight_days).columns
    fetch = best_of(lambda: (index_weight_data.get_stock_index_weight(INDEX, weight_days),
                             daily_return_data.get_equity_daily_returns(columns, days)))
    print(f"{'':<48} (of which {fetch * 1e3:.2f} ms is the market-data layer, in both)")


if __name__ == "__main__":
    main()
