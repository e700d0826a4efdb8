"""Constituent weights of stock and bond indexes.

Answers one row per requested date, in the order given (row index "date"), one column per
constituent (column index "order_book_id", sorted), weights as fractions; NaN where the instrument
is no constituent. A date between two weight dates takes the weights of the earlier one. With no
weights for any requested date the table has the requested rows and no columns (``.empty``).
"""
import numpy as np
import pandas as pd
from movarex import current_market


def _weights(order_book_id, dates):
    market = current_market()
    if not isinstance(order_book_id, str):
        raise TypeError(f"order_book_id must be a string, got {type(order_book_id).__name__}")
    rows = pd.DatetimeIndex(market.dates(dates), name="date")
    wide = market.index_weights_wide(order_book_id)
    if wide is None:
        result = pd.DataFrame(index=rows, columns=pd.Index([], name="order_book_id"), dtype=float)
        return result
    # Each date reads the weights in force: the last weight date on or before it.
    at = wide.index.searchsorted(rows, side="right") - 1
    values = wide.to_numpy().take(np.maximum(at, 0), axis=0)
    values[at < 0] = np.nan
    held = ~np.isnan(values).all(axis=0)
    return pd.DataFrame(values[:, held], index=rows, columns=pd.Index(wide.columns[held], name="order_book_id"))


def get_stock_index_weight(order_book_id, dates):
    return _weights(order_book_id, dates)


def get_bond_index_weight(order_book_id, dates):
    return _weights(order_book_id, dates)
