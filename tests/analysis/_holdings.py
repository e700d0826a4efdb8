"""Small builders of holdings Series for the classification tests."""
import pandas as pd

LEVELS = ["date", "order_book_id", "asset_type"]


def holdings(rows):
    """(weights, returns) from rows (date, id, asset type, weight, return); a return of None
    leaves the holding out of the returns, a NaN keeps it with a missing value."""
    index = pd.MultiIndex.from_tuples([(pd.Timestamp(d), i, t) for d, i, t, _, _ in rows], names=LEVELS)
    weights = pd.Series([w for *_, w, _ in rows], index=index, dtype=float)
    kept = [r is not None for *_, r in rows]
    returns = pd.Series([r for *_, r in rows], index=index, dtype=float)[kept]
    return weights, returns


def dates(*values, name="date"):
    return pd.DatetimeIndex([pd.Timestamp(v) for v in values], name=name)

