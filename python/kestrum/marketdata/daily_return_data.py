"""Daily simple returns by asset kind.

Every getter takes (identifiers, dates) and answers a float DataFrame with one row per requested
date (in the given order, row index "date") and one column per requested identifier (column
index "order_book_id"), NaN where no return is known; never None. All kinds read the market's
one return table, so an identifier answers the same through any getter.
"""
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
    known = [i for i in dict.fromkeys(ids) if i in wide.columns]
    result = wide[known].reindex(index=rows).reindex(columns=ids) if known else \
        pd.DataFrame(float("nan"), index=rows, columns=ids)
    result = result.astype(float)
    result.index = pd.DatetimeIndex(rows, name="date")
    result.columns = pd.Index(ids, name="order_book_id", dtype=object)
    return result


def get_equity_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


def get_future_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


def get_bond_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


def get_public_fund_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


def get_option_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


def get_cash_daily_returns(order_book_ids, dates):
    return _returns(order_book_ids, dates)


def get_daily_returns_live(order_book_ids, dates):
    """The in-memory market has no intraday feed: live returns are its latest end-of-day ones."""
    return _returns(order_book_ids, dates)
