"""Convertible bonds."""
import pandas as pd

from . import _ids
from ._state import current_market


def instruments(order_book_ids):
    """One identifier: its record or None. A list: the records of the known ones, in order.
    Records carry order_book_id, stock_code, par_value and listed_date (a Timestamp)."""
    market = current_market()
    ids, single = _ids(order_book_ids)
    if single:
        return market.convertible(ids[0])
    return [r for r in (market.convertible(i) for i in ids) if r is not None]


def get_conversion_price(order_book_ids, start_date=None, end_date=None):
    """Conversion-price history: DataFrame indexed (order_book_id, info_date) with the columns
    effective_date and conversion_price, each bond's rows ascending by effective date; the
    dates bound the effective dates when given. None when there is none."""
    ids, _ = _ids(order_book_ids)
    rows = current_market().window("conversion_prices", ids, "effective_date", start_date, end_date,
                                   then_by=["effective_date", "info_date"])
    if rows.empty:
        return None
    result = rows[["effective_date", "conversion_price"]].copy()
    result["conversion_price"] = result["conversion_price"].astype(float)
    result.index = pd.MultiIndex.from_arrays([rows["order_book_id"], rows["info_date"]],
                                             names=["order_book_id", "info_date"])
    return result
