"""Daily simple returns by asset kind.

Every getter takes (identifiers, dates) and answers a float DataFrame with one row per requested
date (in the given order, row index "date") and one column per requested identifier that the
market knows (column index "order_book_id"), NaN where no return is known; never None. An
identifier the market does not know has no column, so that reading it fails as a missing column
does rather than passing for an instrument without returns. All kinds read the market's one
return table, so an identifier answers the same through any getter.
"""
import numpy as np
import pandas as pd
from movarex import current_market


def _returns(order_book_ids, dates):
    market = current_market()
    ids = [order_book_ids] if isinstance(order_book_ids, str) else list(order_book_ids)
    for i in ids:
        if not isinstance(i, str):
            raise TypeError(f"identifiers must be strings, got {type(i).__name__}: {i!r}")
    rows = market.dates(dates)
    wide = market.returns_wide
    ids, at_column = market.without_unknown(ids, wide.columns.get_indexer(ids))
    at_row = wide.index.get_indexer(rows)
    found = at_row >= 0
    if found.any() and (at_column >= 0).any():
        # One gather from the span of the market's table that the dates cover, instrument by
        # instrument as the table lies in memory, straight into the answer's own layout.
        first, last = at_row[found].min(), at_row[found].max()
        values = wide.to_numpy().T[at_column, first:last + 1].take(np.where(found, at_row - first, 0), axis=1)
        values[at_column < 0] = np.nan
        values[:, ~found] = np.nan
    else:
        values = np.full((len(ids), len(rows)), np.nan)
    return pd.DataFrame(values.T, index=pd.DatetimeIndex(rows, name="date"),
                        columns=pd.Index(ids, name="order_book_id", dtype=object))


def get_equity_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


# The in-memory market keeps one returns table for every kind of instrument, and it has no
# intraday feed: live returns are its latest end-of-day ones.
get_future_daily_returns = get_bond_daily_returns = get_equity_daily_returns
get_public_fund_daily_returns = get_option_daily_returns = get_cash_daily_returns = get_equity_daily_returns
get_daily_returns_live = get_equity_daily_returns
