"""Velmora and index holding returns on the sample market against the same computation in pandas."""
import numpy as np
import pandas as pd

import movarex
import pandas_reference as reference
from _timing import best_of, report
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


def main():
    market = sample.build(n_stocks=880, start="2021-09-01", end="2023-12-31")
    movarex.use_market(market)
    weights = portfolio(market)

    def leverage():
        return pd.Series(np.linspace(1.0, 1.5, N_DAYS))

    def ours():
        v = Velmora(weights, BENCHMARK, leverage_ratio=leverage())
        return v, [getattr(v, name) for name in MEMBERS]

    def theirs():
        return reference.velmora(weights, BENCHMARK, leverage())

    v, want = ours()[0], theirs()
    pd.testing.assert_frame_equal(v.portfolio_virtual_holdings, want["holdings"], rtol=1e-12)
    for member, key in (("portfolio_daily_return", "daily"), ("shifted_asset_weight_no_leverage", "no_leverage"),
                        ("portfolio_holding_return_no_leverage", "holding"),
                        ("benchmark_daily_return", "benchmark_daily"),
                        ("benchmark_holding_return", "benchmark_holding")):
        np.testing.assert_allclose(getattr(v, member).to_numpy(), want[key].to_numpy(), rtol=1e-9, err_msg=member)
    pd.testing.assert_index_equal(v.dates, want["dates"])
    report(f"Velmora, every member ({len(weights) // N_DAYS} holdings x {N_DAYS} days)",
           best_of(ours, repeat=3), best_of(theirs, repeat=3))

    days = market.exchange_calendar[1:N_DAYS + 1]
    np.testing.assert_allclose(get_index_holding_return(INDEX, days).to_numpy(),
                               reference.index_holding_return(INDEX, days).to_numpy(), rtol=1e-9)
    report(f"get_index_holding_return (300 constituents x {N_DAYS} days)",
           best_of(lambda: get_index_holding_return(INDEX, days)),
           best_of(lambda: reference.index_holding_return(INDEX, days)))
    weight_days = shift1_by_trading_date(days, right=False)
    columns = index_weight_data.get_stock_index_weight(INDEX, weight_days).columns
    fetch = best_of(lambda: (index_weight_data.get_stock_index_weight(INDEX, weight_days),
                             daily_return_data.get_equity_daily_returns(columns, days)))
    print(f"{'':<48} (of which {fetch * 1e3:.2f} ms is the market-data layer, in both)")


if __name__ == "__main__":
    main()
