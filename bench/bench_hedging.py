"""Hedging attribution with look-through against the same computation written directly in pandas.

A portfolio of 300 stocks and 20 derivatives (index futures held short, index ETFs held long, on the
sample market's four stock indexes) over 500 days: get_daily_hedging_attribution with brunelt true
(and, as a second line, false), then equity_brunelt spreading the 20 derivatives over the indexes'
constituents.
"""
import numpy as np
import pandas as pd

import movarex
from _timing import best_of, report
from kestrum.analysis.hedging.brunelt import equity_brunelt
from kestrum.analysis.hedging.hedging import get_daily_hedging_attribution
from kestrum.const import AssetType
from kestrum.exceptions import MissingData
from kestrum.marketdata import daily_return_data, index_weight_data
from kestrum.utils.pandas_util import append_level_in_multi_index
from movarex import sample

N_DAYS, N_STOCKS, N_DERIVATIVES = 500, 300, 20
INDEXES = ["000016.XSHG", "000300.XSHG", "000905.XSHG", "000985.XSHG"]


def portfolio(market):
    """(weights, returns, asset_prices, holding return, underlying map) over N_DAYS return days."""
    rng = np.random.default_rng(0)
    price_days = market.exchange_calendar[:N_DAYS + 1]
    days = price_days[1:]
    stocks = market.table("instruments").query("asset_type == 'stock'")["order_book_id"].tolist()[:N_STOCKS]
    index_close = movarex.get_price(INDEXES, price_days[0], price_days[-1], fields="close", adjust_type="none")

    prices, underlying_map, kinds = {}, {}, {}
    for k in range(N_DERIVATIVES):
        index_id = INDEXES[k % len(INDEXES)]
        level = index_close[index_id].to_numpy()
        if k < 12:  # a future: the index plus a wandering basis
            identifier, kinds[f"HF{k:02d}"] = f"HF{k:02d}", AssetType.FUTURES
            prices[identifier] = level * (1.0 + 0.002 * rng.standard_normal(len(level)))
        else:  # an ETF: a thousandth of the index with tracking error
            identifier, kinds[f"HE{k:02d}"] = f"HE{k:02d}", AssetType.FUND
            prices[identifier] = level / 1000.0 * (1.0 + 0.0005 * rng.standard_normal(len(level)))
        underlying_map[identifier] = index_id
    asset_prices = pd.concat([pd.DataFrame(prices, index=price_days), index_close], axis=1)

    stock_returns = daily_return_data.get_equity_daily_returns(stocks, days)
    ids = stocks + list(prices)
    index = pd.MultiIndex.from_product([days, ids], names=["date", "order_book_id"])
    asset_type = np.tile([AssetType.STOCK] * len(stocks) + [kinds[i] for i in prices], len(days))
    index = pd.MultiIndex.from_arrays([index.get_level_values(0), index.get_level_values(1), asset_type],
                                      names=["date", "order_book_id", "asset_type"])
    stock_weights = rng.uniform(0.0, 2.0 / len(stocks), (len(days), len(stocks)))
    derivative_weights = np.where(np.arange(N_DERIVATIVES) < 12, -0.04, 0.02) * rng.uniform(0.5, 1.5, (len(days), N_DERIVATIVES))
    weights = pd.Series(np.hstack([stock_weights, derivative_weights]).ravel(), index=index)
    derivative_returns = asset_prices[list(prices)].pct_change().iloc[1:].to_numpy()
    returns = pd.Series(np.hstack([stock_returns.to_numpy(), derivative_returns]).ravel(), index=index)
    # Holdings outside the legs (bonds, cash, ...) and trading add a little more.
    holding = (weights * returns).groupby(level="date").sum().rename_axis("date") + 0.001 * rng.standard_normal(len(days))
    return weights, returns, asset_prices, holding, underlying_map


def pandas_hedging(weights, returns, asset_prices, holding, underlying_map, brunelt):
    """The hedging split written directly in pandas."""
    decomposed = sorted(k for k, v in underlying_map.items() if v in asset_prices.columns)
    if not decomposed:
        return pd.DataFrame({"other": holding}).rename_axis("date")
    ids = weights.index.get_level_values("order_book_id")
    w = weights[ids.isin(decomposed)].droplevel("asset_type")
    prices = asset_prices[decomposed]
    underlying = asset_prices[[underlying_map[d] for d in decomposed]].set_axis(decomposed, axis=1)

    previous = prices.shift(1).iloc[1:]
    residual_return = (prices - underlying).diff().iloc[1:] / previous
    underlying_return = underlying.diff().iloc[1:] / previous
    held = w.dropna().index
    if ((prices.shift(1).stack().reindex(held) == 0) | (underlying.shift(1).stack().reindex(held) == 0)).any():
        raise MissingData("价格数据")

    daily_residual = (w.unstack().fillna(0.0) * residual_return).fillna(0.0)
    moves = w * underlying_return.stack().reindex(w.index)
    if moves[w.notna()].isna().any():
        raise KeyError("positions without an underlying return")
    dates = w.index.get_level_values("date").unique().sort_values()
    long_leg = moves[w >= 0].groupby(level="date").sum().reindex(dates, fill_value=0.0)
    short_leg = moves[w < 0].groupby(level="date").sum().reindex(dates, fill_value=0.0)

    is_stock = weights.index.get_level_values("asset_type") == AssetType.STOCK
    stock_return = (weights[is_stock] * returns[is_stock]).groupby(level="date").sum()
    days = long_leg.index.union(stock_return.index)
    long_leg = long_leg.reindex(days, fill_value=0.0) + stock_return.reindex(days, fill_value=0.0)

    if brunelt:
        days = long_leg.index.union(short_leg.index)
        hedged = (long_leg.reindex(days, fill_value=0.0) + short_leg.reindex(days, fill_value=0.0)).to_frame("alpha_return")
    else:
        long_weight = weights.where(weights >= 0).groupby(level="date").sum().reindex(holding.index, fill_value=0.0)
        short_weight = weights.where(weights < 0).groupby(level="date").sum().reindex(holding.index, fill_value=0.0)
        ratio = (long_weight / short_weight.abs()).reindex(long_leg.index[long_leg.index.isin(holding.index)])
        longer = ratio >= 1.0
        coefficients = pd.DataFrame({
            "long_alpha": np.where(longer, 1.0 / ratio, 1.0), "long_market_timing": np.where(longer, 1.0 - 1.0 / ratio, 0.0),
            "short_alpha": np.where(longer, 1.0, ratio), "short_market_timing": np.where(longer, 0.0, 1.0 - ratio)},
            index=ratio.index)
        hedged = pd.concat({
            "alpha_return": long_leg * coefficients["long_alpha"] + short_leg * coefficients["short_alpha"],
            "market_timing_return": long_leg * coefficients["long_market_timing"]
            + short_leg * coefficients["short_market_timing"]}, axis=1)

    residual = daily_residual.sum(axis=1).reindex(holding.index).fillna(0.0)
    alpha = hedged.sum(axis=1).reindex(holding.index).fillna(0.0)
    other = (holding - residual - alpha).rename("other_return")
    return pd.concat([daily_residual, hedged, other], axis=1).reindex(holding.index).fillna(0.0)


def pandas_brunelt(weights, underlying_map):
    """Index derivatives spread over their indexes' constituents, written directly in pandas."""
    dates = weights.index.get_level_values("date").unique().sort_values()
    parts = []
    for derivative, index_id in underlying_map.items():
        w = weights.xs(derivative, level="order_book_id").droplevel("asset_type")
        looked_through = index_weight_data.get_stock_index_weight(index_id, dates).mul(w, axis=0).stack()
        looked_through.index = append_level_in_multi_index(
            looked_through.index.set_names(["date", "order_book_id"]), "asset_type", AssetType.STOCK)
        parts.append(looked_through)
    parts.append(weights[weights.index.get_level_values("asset_type") == AssetType.STOCK])
    return pd.concat(parts).groupby(level=["date", "order_book_id", "asset_type"]).sum()


def main():
    market = sample.build(n_stocks=N_STOCKS, start="2021-09-01", end="2023-12-31")
    movarex.use_market(market)
    weights, returns, asset_prices, holding, underlying_map = portfolio(market)
    print(f"{N_STOCKS} stocks and {N_DERIVATIVES} index derivatives held over {N_DAYS} days")

    for brunelt in (True, False):
        def ours():
            return get_daily_hedging_attribution(weights, returns, asset_prices, holding, underlying_map, brunelt)

        def reference():
            return pandas_hedging(weights, returns, asset_prices, holding, underlying_map, brunelt)

        pd.testing.assert_frame_equal(ours(), reference(), rtol=1e-9, atol=1e-12)
        name = "get_daily_hedging_attribution, brunelt=" + str(brunelt)
        report(name, best_of(ours), best_of(reference))

    pd.testing.assert_series_equal(equity_brunelt(weights, underlying_map), pandas_brunelt(weights, underlying_map),
                                   rtol=1e-12)
    report("equity_brunelt", best_of(lambda: equity_brunelt(weights, underlying_map), repeat=3),
           best_of(lambda: pandas_brunelt(weights, underlying_map), repeat=3))
    dates = weights.index.get_level_values("date").unique().sort_values()
    fetch = best_of(lambda: [index_weight_data.get_stock_index_weight(i, dates) for i in underlying_map.values()],
                    repeat=3)
    print(f"{'':<48} (of which {fetch * 1e3:.2f} ms is the market-data layer, in both)")


if __name__ == "__main__":
    main()
