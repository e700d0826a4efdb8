"""Stock industry memberships by standard (the ``BrinsonStandard`` stock standards)."""
import numpy as np
import pandas as pd
from movarex import current_market


def get_stock_industry(order_book_ids, dates, standard):
    """DataFrame indexed (date, order_book_id): for each date in the given order, one row per
    stock in the given order; one column per industry of the standard (column index "industry"),
    1 for the industry in force on that date and 0 otherwise (all 0 for a stock without one); a
    stock the market does not know has no rows. None when none of the stocks has an industry on
    any of the dates."""
    market = current_market()
    ids = [order_book_ids] if isinstance(order_book_ids, str) else list(dict.fromkeys(order_book_ids))
    rows = market.dates(dates)
    coded = market.industry_codes(standard)
    if coded is None or not ids or not len(rows):
        return None
    labels, wide = coded
    ids, at_column = market.without_unknown(ids, wide.columns.get_indexer(ids))
    # Each (date, stock) reads the membership in force: the last change on or before the date.
    at_row = wide.index.searchsorted(rows, side="right") - 1
    codes = wide.to_numpy().take(np.maximum(at_row, 0), axis=0).take(at_column, axis=1)
    codes[at_row < 0] = np.nan
    codes[:, at_column < 0] = np.nan
    codes = codes.ravel()  # date-major, stocks in the given order
    known = ~np.isnan(codes)
    if not known.any():
        return None
    # One row of the identity per industry, and a row of zeros for a stock without one.
    one_hot = np.eye(len(labels) + 1, len(labels), dtype=np.int64)
    values = one_hot.take(np.where(known, codes, len(labels)).astype(np.intp), axis=0)
    index = pd.MultiIndex.from_product([pd.DatetimeIndex(rows), ids], names=["date", "order_book_id"])
    return pd.DataFrame(values, index=index, columns=pd.Index(list(labels), name="industry"))
