"""pandas helpers shared by the analyses."""
import numpy as np
import pandas as pd
from movarex import current_market

from kestrum.utils.dates import to_timestamps


def shift1_by_trading_date(dates, right=True):
    """Each date moved to the next exchange trading day (``right=False``: the previous one),
    strictly after (before) it; length and order kept. A DatetimeIndex keeps its name."""
    market = current_market()
    idx = market.dates(dates)
    cal = market.exchange_calendar
    if right:
        pos = cal.searchsorted(idx, side="right")
        bad = pos >= len(cal)
    else:
        pos = cal.searchsorted(idx, side="left") - 1
        bad = pos < 0
    if bad.any():
        first = idx[np.flatnonzero(bad)[0]]
        where = "after" if right else "before"
        raise ValueError(f"the market has no exchange trading date {where} {first.date()}")
    name = dates.name if isinstance(dates, pd.Index) else None
    return pd.DatetimeIndex(cal[pos], name=name)


def to_dates(dates, what="dates"):
    """Dates in any form the package reads them (``kestrum.utils.dates``: Timestamps, datetimes,
    text, integers written as YYYYMMDD, time-zone-aware values at their wall-clock time) as a
    DatetimeIndex of midnight timestamps, in their order; an index or Series keeps its name. A
    value that is no date is a TypeError or ValueError naming ``what``."""
    name = dates.name if isinstance(dates, (pd.Index, pd.Series)) else None
    return pd.DatetimeIndex(to_timestamps(dates, what), name=name)


def maybe_reindex(series, dates):
    """``series`` laid on exactly ``dates`` (a new object; dates it lacks become missing). A series
    by date reads ``dates`` as ``to_dates`` does."""
    target = to_dates(dates) if isinstance(series.index, pd.DatetimeIndex) else pd.Index(dates)
    return series.reindex(target)


def append_level_in_multi_index(index, name, value):
    """``index`` with one more, innermost level ``name`` holding ``value`` on every row."""
    if isinstance(index, pd.MultiIndex):
        arrays = [index.get_level_values(i) for i in range(index.nlevels)]
        names = list(index.names)
    else:
        arrays, names = [index], [index.name]
    arrays.append(np.full(len(index), value, dtype=object))
    return pd.MultiIndex.from_arrays(arrays, names=names + [name])
