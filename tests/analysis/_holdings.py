"""Small builders of holdings Series for the classification tests."""
import numpy as np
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


def reference_by_label(weights, returns, label_of, concerned):
    """Per-date weight sums and weight-averaged returns by label, directly in pandas."""
    returns = returns.reindex(weights.index)
    labels = weights.index.get_level_values("order_book_id").map(label_of)
    frame = pd.DataFrame({"date": weights.index.get_level_values("date"), "label": labels,
                          "w": weights.to_numpy(), "wr": (weights * returns).to_numpy()})
    sums = frame.groupby(["date", "label"], sort=False)[["w", "wr"]].sum().unstack("label")
    w = sums["w"].reindex(concerned)
    r = (sums["wr"] / sums["w"]).reindex(concerned)
    return w.fillna(0.0), r.replace([np.inf, -np.inf], np.nan).fillna(0.0)
