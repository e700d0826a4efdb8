"""What the market-data layer costs per call, at the sizes the analyses ask for.

Every analysis pays these calls (at typical sizes they are half of a return decomposition), and a
real data service only costs more per call, so the stand-in must not add cost of its own. Where a
competent pandas user would read the same answer straight from the market's tables, that read is
timed beside it: the layer's own cost is the difference.
"""
import pandas as pd

import movarex
from _timing import best_of, report
from kestrum.const import AssetType, BrinsonStandard
from kestrum.marketdata import daily_return_data, index_weight_data, industry_data, instruments_data
from movarex import _dates, sample

N_DAYS, N_STOCKS, N_INDUSTRY_STOCKS = 1000, 1000, 800


def per_call(fn, calls=200):
    """Seconds per call, best of five rounds of `calls` calls."""
    return best_of(lambda: [fn() for _ in range(calls)]) / calls


def main():
    market = sample.build(seed=2, n_stocks=N_STOCKS, start="2019-06-01", end="2023-12-31")
    movarex.use_market(market)
    days = pd.DatetimeIndex(market.exchange_calendar[-N_DAYS:], name="date")
    instruments = market.table("instruments")
    equity = instruments.loc[instruments["asset_type"].isin(AssetType.equity()), "order_book_id"].tolist()
    print(f"market: {len(market.exchange_calendar)} exchange days, {len(instruments)} instruments")

    print(f"{'date conversion, 250 midnight dates (DatetimeIndex)':<48} "
          f"{per_call(lambda: _dates.to_timestamps(days[:250])) * 1e6:9.1f} us")
    as_text = [d.strftime("%Y-%m-%d") for d in days[:250]]
    print(f"{'date conversion, 250 dates as text':<48} "
          f"{per_call(lambda: _dates.to_timestamps(as_text), 20) * 1e6:9.1f} us")

    def gather():
        return market.returns_wide.reindex(index=days, columns=equity)

    got = daily_return_data.get_equity_daily_returns(equity, days)
    pd.testing.assert_frame_equal(got, gather(), check_names=False, check_column_type=False)
    assert (got.index.name, got.columns.name) == ("date", "order_book_id")
    report(f"get_equity_daily_returns ({len(equity)} ids x {N_DAYS} days)",
           best_of(lambda: daily_return_data.get_equity_daily_returns(equity, days)), best_of(gather))
    one = equity[:1]
    report(f"get_equity_daily_returns (1 id x {N_DAYS} days)",
           per_call(lambda: daily_return_data.get_equity_daily_returns(one, days)),
           per_call(lambda: market.returns_wide.reindex(index=days, columns=one)))

    weight_days = days[-250:]
    print(f"{'get_stock_index_weight (300 constituents x 250 days)':<48} "
          f"{per_call(lambda: index_weight_data.get_stock_index_weight('000300.XSHG', weight_days), 50) * 1e3:9.2f} ms")
    bank = market.bank_calendar
    print(f"{'bond.get_index_valuation (one index, 250 days)':<48} "
          f"{per_call(lambda: movarex.bond.get_index_valuation('CB0001.INDX', start_date=bank[-251], end_date=bank[-1]), 50) * 1e3:9.2f} ms")

    bonds = market.table("bond_basic_info")["order_book_id"].tolist()
    print(f"{f'bond.get_valuation ({len(bonds)} bonds, 250 days)':<48} "
          f"{best_of(lambda: movarex.bond.get_valuation(bonds, bank[-251], bank[-1]), 3) * 1e3:9.2f} ms")

    for label, order_book_id in (("a stock index", "000300.XSHG"), ("a bond index", "CB0001.INDX"),
                                 ("an unknown identifier", "NOPE")):
        print(f"{'maybe_bond_index, ' + label:<48} "
              f"{per_call(lambda: instruments_data.maybe_bond_index(order_book_id), 2000) * 1e6:9.1f} us")

    stocks = instruments.loc[instruments["asset_type"] == AssetType.STOCK, "order_book_id"].tolist()
    stocks = stocks[:N_INDUSTRY_STOCKS]
    exposure_days = days[-500:]
    seconds = best_of(lambda: movarex.get_zantor(stocks, exposure_days[0], exposure_days[-1]), 3)
    print(f"{f'get_zantor ({len(stocks)} stocks x 500 days)':<48} {seconds * 1e3:9.2f} ms")
    industry_days = days[-500:]
    seconds = best_of(lambda: industry_data.get_stock_industry(stocks, industry_days, BrinsonStandard.SHENWAN), 3)
    table = industry_data.get_stock_industry(stocks, industry_days, BrinsonStandard.SHENWAN)
    assert table.shape == (len(stocks) * len(industry_days), 31) and (table.sum(axis=1) == 1).all()
    print(f"{f'get_stock_industry ({len(stocks)} stocks x 500 days)':<48} {seconds * 1e3:9.2f} ms"
          f"   (answer {table.memory_usage(index=False).sum() / 2 ** 20:.0f} MiB of {table.dtypes.iloc[0]})")


if __name__ == "__main__":
    main()
