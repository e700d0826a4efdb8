"""The package's one reading of dates.

Callers and the market-data client pass dates as Timestamps, datetimes, dates, numpy datetimes,
text ("2024-01-02", "20240102") and integers written as YYYYMMDD, with or without a time zone.
Every analysis reads them here, as midnight Timestamps without a time zone (nanosecond unit): a
time zone is dropped at the value's own wall-clock time and a time of day is dropped, since the
analyses work in whole calendar dates.
"""
import datetime

import numpy as np
import pandas as pd
from pandas.api.types import is_datetime64_any_dtype

_NANOSECONDS_PER_DAY = 86_400_000_000_000


def is_missing_date(value):
    """Whether ``value`` is a missing date: NaT, NaN or pandas' NA (None is no date at all)."""
    if value is pd.NaT or value is pd.NA:
        return True
    if isinstance(value, (float, np.floating)):
        return bool(np.isnan(value))
    return isinstance(value, np.datetime64) and bool(np.isnat(value))


def to_timestamp(value, what="date", keep_time=False):
    """``value`` as a midnight Timestamp, or with ``keep_time`` at its wall-clock time of day (for a
    period counted in days that floors a partial day). TypeError or ValueError naming ``what`` when
    it is no date: None, a missing date (NaT, NaN), a number that is not YYYYMMDD, text that reads
    as no date."""
    # Most dates already come as such.
    if type(value) is pd.Timestamp and value.tzinfo is None and value.unit == "ns" \
            and (keep_time or value.value % _NANOSECONDS_PER_DAY == 0):
        return value
    if value is None:
        raise TypeError(f"{what} must be a date, got None")
    if is_missing_date(value):
        raise ValueError(f"{what} is missing ({value!r}): a date is required")
    if isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_)):
        text = str(int(value))
        if len(text) != 8 or not text.isdigit():
            raise ValueError(f"{what} {value!r} is not a date written as YYYYMMDD")
        value = text
    elif not isinstance(value, (str, datetime.date, np.datetime64)):
        raise TypeError(f"{what} must be a date, got {type(value).__name__} {value!r}")
    try:
        stamp = pd.Timestamp(value)
    except (ValueError, TypeError, OverflowError) as exc:
        raise ValueError(f"{what} {value!r} cannot be read as a date") from exc
    if stamp is pd.NaT:
        raise ValueError(f"{what} is missing ({value!r}): a date is required")
    if stamp.tzinfo is not None:
        stamp = stamp.tz_localize(None)
    try:
        return (stamp if keep_time else stamp.normalize()).as_unit("ns")
    except (ValueError, OverflowError) as exc:
        raise ValueError(f"{what} {value!r} lies outside the dates a timestamp holds "
                         f"({pd.Timestamp.min.date()} to {pd.Timestamp.max.date()})") from exc


def to_timestamps(values, what="dates"):
    """A sequence of dates (or one date) as a DatetimeIndex of midnight timestamps, in their order.

    Values that are already datetimes keep their missing entries as NaT; any other sequence is
    read value by value as ``to_timestamp`` reads it, an error naming ``what`` and the position.
    """
    if isinstance(values, (pd.Index, pd.Series, np.ndarray)) and is_datetime64_any_dtype(values.dtype):
        index = pd.DatetimeIndex(values)
        if index.tz is not None:
            index = index.tz_localize(None)
        if index.unit != "ns":
            index = index.as_unit("ns")
        # A copy even when nothing changes, so that naming the answer never renames the caller's index.
        return index.copy() if index.is_normalized else index.normalize()
    if isinstance(values, (str, int, np.integer, datetime.date, np.datetime64)):
        values = [values]
    return pd.DatetimeIndex([to_timestamp(value, f"{what}[{i}]") for i, value in enumerate(values)],
                            dtype="datetime64[ns]")
