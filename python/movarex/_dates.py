"""Reading the many forms in which callers pass dates."""
import datetime

import numpy as np
import pandas as pd


class MarketDateError(ValueError):
    """A date the active market cannot answer for (outside its calendars)."""


def to_timestamp(value, name="date"):
    """A date-like value as a midnight, time-zone-free Timestamp.

    Accepts Timestamp, datetime, date, numpy datetime64, text ("2024-01-02", "20240102") and
    integers written as YYYYMMDD.
    """
    if value is None:
        raise TypeError(f"{name} is required, got None")
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} cannot be read as a date: {value!r}")
    if isinstance(value, (int, np.integer)):
        text = str(int(value))
        if len(text) != 8:
            raise ValueError(f"{name} {value!r} is not a date of the form YYYYMMDD")
        value = text
    if isinstance(value, (str, datetime.date, np.datetime64)):
        try:
            ts = pd.Timestamp(value)
        except (ValueError, TypeError) as exc:
            raise ValueError(f"{name} {value!r} cannot be read as a date") from exc
    else:
        raise TypeError(f"{name} cannot be read as a date: {value!r} ({type(value).__name__})")
    if ts is pd.NaT:
        raise ValueError(f"{name} {value!r} cannot be read as a date")
    if ts.tzinfo is not None:
        ts = ts.tz_localize(None)
    return ts.normalize()


def to_timestamps(values, name="dates"):
    """A sequence of date-likes (or one) as a DatetimeIndex of midnight timestamps, order kept."""
    if isinstance(values, pd.DatetimeIndex):
        idx = values if values.tz is None else values.tz_localize(None)
        # Dates mostly come at midnight already: normalising those would cost far more than the
        # test. A copy still, so that naming the answer never renames the caller's index.
        return idx.copy() if idx.is_normalized else idx.normalize()
    if isinstance(values, (str, int, np.integer, datetime.date, np.datetime64)):
        values = [values]
    if isinstance(values, (pd.Index, pd.Series, np.ndarray)) and np.issubdtype(values.dtype, np.datetime64):
        return to_timestamps(pd.DatetimeIndex(values))
    return pd.DatetimeIndex([to_timestamp(v, name) for v in values])


def fmt(ts):
    return ts.strftime("%Y-%m-%d")
