"""Stock industry memberships by standard (the ``BrinsonStandard`` stock standards)."""
import numpy as np
import pandas as pd
from movarex import current_market


def get_stock_industry(order_book_ids, dates, standard):
    """DataFrame indexed (date, order_book_id): for each date in the given order, one row per
    stock in the given order; one column per industry of the standard (column index "industry"),
    1 for the industry in force on that date and 0 otherwise (all 0 for a stock without one).
    None when none of the stocks has an industry on any of the dates."""
    market = current_market()
    ids = [order_book_ids] if isinstance(order_book_ids, str) else list(dict.fromkeys(order_book_ids))
    rows = market.dates(dates)
    coded = market.industry_codes(standard)
    if coded is None or not ids or not len(rows):
        return None
    labels, wide = coded
    at = wide.reindex(index=rows, method="ffill").reindex(columns=ids)
    codes = at.to_numpy().ravel()  # date-major, stocks in the given order
    known = ~np.isnan(codes)
    if not known.any():
        return None
    values = np.zeros((codes.size, len(labels)), dtype=np.int64)
    values[np.flatnonzero(known), codes[known].astype(int)] = 1
    index = pd.MultiIndex.from_product([pd.DatetimeIndex(rows), ids], names=["date", "order_book_id"])
    return pd.DataFrame(values, index=index, columns=pd.Index(list(labels), name="industry"))
