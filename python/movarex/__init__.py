"""Market-data client answering from the active in-memory ``Market``.

    import movarex
    with movarex.use_market(market):
        movarex.get_trading_dates("2024-01-02", "2024-01-31")

``use_market`` also works without ``with``: the market stays active until another one is
activated or ``clear_market()`` is called. Dates may be given as Timestamp, datetime, date,
numpy datetime64, text or YYYYMMDD integers; a date outside the market's calendars raises
``MarketDateError`` (a ValueError) naming it. Dates come back as pandas Timestamps.
"""
import numpy as np
import pandas as pd

from ._dates import MarketDateError
from ._state import clear_market, current_market, use_market
from .market import ExposureBlocks, Instrument, Market

__all__ = [
    "Market", "Instrument", "MarketDateError", "use_market", "clear_market", "current_market",
    "get_trading_dates", "is_trading_date", "get_previous_trading_date", "get_next_trading_date",
    "instruments", "all_instruments", "get_price", "get_yield_curve", "get_zantor",
    "get_factor_return", "get_live_factor_return",
]

_PRICE_FIELDS = ("open", "high", "low", "close", "settlement", "prev_close", "prev_settlement")
_LIVE_TIME = pd.Timedelta(hours=15)


def _ids(order_book_ids, name="order_book_ids"):
    """(list of identifiers, whether one bare identifier was given)."""
    if isinstance(order_book_ids, str):
        return [order_book_ids], True
    if order_book_ids is None or isinstance(order_book_ids, (dict, bytes)):
        raise TypeError(f"{name} must be an identifier or a list of identifiers, "
                        f"got {type(order_book_ids).__name__}")
    ids = list(order_book_ids)
    for i in ids:
        if not isinstance(i, str):
            raise TypeError(f"{name} must hold strings, got {type(i).__name__}: {i!r}")
    return list(dict.fromkeys(ids)), False


# calendar ---------------------------------------------------------------------------------------
def get_trading_dates(start_date, end_date):
    """Exchange trading dates from start through end, both included, as a list of Timestamps."""
    return list(current_market().trading_dates(start_date, end_date))


def is_trading_date(date):
    return bool(current_market().is_trading_date(date))


def get_previous_trading_date(date, n=1):
    return current_market().previous_trading_date(date, n)


def get_next_trading_date(date, n=1):
    return current_market().next_trading_date(date, n)


# instruments -------------------------------------------------------------------------------------
def instruments(order_book_ids):
    """One identifier: its record or None. A list: the records of the known ones, in order."""
    market = current_market()
    if order_book_ids is None:  # e.g. the absent underlying of an option
        return None
    ids, single = _ids(order_book_ids)
    if single:
        return market.instrument(ids[0])
    return [r for r in (market.instrument(i) for i in ids) if r is not None]


def all_instruments(type=None):
    """The instrument table, optionally of one record type ("CS", "INDX", "Future", ...)."""
    table = current_market().table("instruments")
    if type is not None:
        table = table.loc[table["type"] == type]
    return table.reset_index(drop=True).copy()


# prices ------------------------------------------------------------------------------------------
def get_price(order_book_ids, start_date=None, end_date=None, frequency="1d", fields=None,
              adjust_type="pre", expect_df=False):
    """Daily prices.

    Shapes: ``expect_df`` true gives a DataFrame indexed (order_book_id, date) with one column
    per field. Otherwise: one identifier and one field, a Series by date; one identifier, a
    DataFrame by date with field columns; several identifiers and one field, a wide DataFrame of
    dates by the requested identifiers that the market knows; several of both, the
    (order_book_id, date) frame.
    ``adjust_type``: "none" (as traded), "pre" (scaled to the last adjustment factor) or "post".
    None when there is no price at all.
    """
    market = current_market()
    if frequency != "1d":
        raise ValueError(f"frequency {frequency!r} is not available; only '1d' is")
    if adjust_type not in ("none", "pre", "post"):
        raise ValueError(f"adjust_type must be 'none', 'pre' or 'post', got {adjust_type!r}")
    ids, single = _ids(order_book_ids)
    start = market.date(start_date if start_date is not None else market.first_date, "start_date")
    end = market.date(end_date if end_date is not None else market.last_date, "end_date")
    prices = market.table("prices")
    available = [c for c in prices.columns if c not in ("order_book_id", "date", "adj_factor")]
    one_field = isinstance(fields, str)
    wanted = available if fields is None else ([fields] if one_field else list(fields))
    unknown = [f for f in wanted if f not in available]
    if unknown:
        raise ValueError(f"unknown price fields {unknown}; available: {available}")
    rows = market.price_table(ids, start, end)
    if rows.empty:
        return None
    rows = rows.sort_values(["order_book_id", "date"], kind="stable")
    data = rows[wanted].astype(float) if all(f in _PRICE_FIELDS for f in wanted) else rows[wanted].copy()
    if adjust_type != "none" and "adj_factor" in rows.columns:
        factor = rows["adj_factor"].astype(float).fillna(1.0)
        if adjust_type == "pre":
            latest = prices.sort_values("date").groupby("order_book_id")["adj_factor"].last().astype(float)
            factor = factor / rows["order_book_id"].map(latest).to_numpy()
        for f in wanted:
            if f in _PRICE_FIELDS:
                data[f] = data[f].astype(float) * factor.to_numpy()
    data.index = pd.MultiIndex.from_arrays([rows["order_book_id"], rows["date"]],
                                           names=["order_book_id", "date"])
    if expect_df:
        return data
    if single:
        frame = data.droplevel("order_book_id")
        return frame[wanted[0]].rename(wanted[0]) if (one_field or len(wanted) == 1) else frame
    if one_field or len(wanted) == 1:
        wide = data[wanted[0]].unstack("order_book_id")
        wide = wide.reindex(columns=market.without_unknown(ids, wide.columns.get_indexer(ids))[0])
        wide.columns.name = "order_book_id"
        wide.index.name = "date"
        return wide
    return data


# curves ------------------------------------------------------------------------------------------
def get_yield_curve(start_date=None, end_date=None, tenor=None):
    """Treasury yield curves as annual fractions: DataFrame by date, one column per tenor label
    (only ``tenor`` when given). ``end_date`` defaults to ``start_date``; no start means the
    latest curve. None when no curve falls in the window."""
    market = current_market()
    curves = market.table("yield_curve")
    if curves.empty:
        return None
    start = curves.index[-1] if start_date is None else market.date(start_date, "start_date")
    end = start if end_date is None else market.date(end_date, "end_date")
    if tenor is not None and tenor not in curves.columns:
        raise ValueError(f"unknown tenor {tenor!r}; tenors: {list(curves.columns)}")
    rows = curves.loc[(curves.index >= start) & (curves.index <= end)]
    if rows.empty:
        return None
    return (rows[[tenor]] if tenor is not None else rows).copy()


# factor model ------------------------------------------------------------------------------------
def get_zantor(order_book_ids, start_date, end_date, model="v1", industry_mapping="sw2021"):
    """Factor exposures: DataFrame indexed (order_book_id, date), style and country columns, then
    one 0/1 column per industry of the mapping. None when there is no exposure in the window."""
    market = current_market()
    ids, _ = _ids(order_book_ids)
    start, end = market.date(start_date, "start_date"), market.date(end_date, "end_date")
    standard = _industry_standard(market, industry_mapping)
    try:
        blocks = market.exposure_blocks().get(model)
    except TypeError:  # an unhashable model compares as pandas compares it
        table = market.table("factor_exposures")
        blocks = ExposureBlocks(table.loc[table["model"] == model])
    if blocks is None:
        return None
    positions = blocks.positions(ids, start, end)
    if not len(positions):
        return None
    values = blocks.factor_values(positions)
    kept = ~np.isnan(values).all(axis=1)
    factors = [f for f, k in zip(blocks.factors, kept) if k]
    index = blocks.identifier_date_index(positions)
    labels, industry_of = _industries_in_force(market, standard, index)
    # One float block, laid out as pandas keeps it: one array row per column.
    block = np.zeros((len(factors) + len(labels), len(positions)))
    block[:len(factors)] = values if kept.all() else values[kept]
    rows = np.flatnonzero(industry_of >= 0)
    block[len(factors) + industry_of[rows], rows] = 1.0
    result = pd.DataFrame(block.T, columns=pd.Index(factors + labels, dtype=object), copy=False)
    result.index = index
    return result


def _industry_standard(market, industry_mapping):
    try:
        return market.factor_industry_standards[industry_mapping]
    except (KeyError, TypeError):
        raise ValueError(f"unknown industry_mapping {industry_mapping!r}; known: "
                         f"{list(market.factor_industry_standards)}") from None


def _industries_in_force(market, standard, index):
    """(industry labels, each row's position among them or -1): the industry of the row's stock
    in force on its date, for the rows of an (order_book_id, date) index."""
    coded = market.industry_codes(standard)
    if coded is None:
        return [], np.full(len(index), -1)
    labels, wide = coded
    # The latest start on or before each date.
    at = wide.index.searchsorted(index.levels[1], side="right")[index.codes[1]] - 1
    column = wide.columns.get_indexer(index.levels[0])[index.codes[0]]
    known = (at >= 0) & (column >= 0)
    codes = np.full(len(index), np.nan)
    codes[known] = wide.to_numpy()[at[known], column[known]]
    return list(labels), np.where(np.isnan(codes), -1, codes).astype(np.intp)


def get_factor_return(start_date, end_date, model="v1", industry_mapping="sw2021", method="explicit"):
    """Daily factor returns: DataFrame by date (named "date"), one column per factor in model
    order. None when the window has none."""
    market = current_market()
    if method not in ("explicit", "implicit"):
        raise ValueError(f"method must be 'explicit' or 'implicit', got {method!r}")
    start, end = market.date(start_date, "start_date"), market.date(end_date, "end_date")
    _industry_standard(market, industry_mapping)
    return _factor_returns(market, model, industry_mapping, start, end)


def _factor_returns(market, model, industry_mapping, start=None, end=None):
    table = market.table("factor_returns")
    mask = (table["model"] == model) & (table["industry_mapping"] == industry_mapping)
    if start is not None:
        mask &= table["date"].between(start, end)
    rows = table.loc[mask]
    if rows.empty:
        return None
    wide = rows.pivot(index="date", columns="factor", values="value").astype(float)
    wide = wide.reindex(columns=pd.unique(rows["factor"])).sort_index()
    wide.index = pd.DatetimeIndex(wide.index, name="date")
    wide.columns.name = None
    return wide


def get_live_factor_return(model="v1", industry_mapping="sw2021"):
    """The latest factor returns: one row labelled by the date-time of the close."""
    market = current_market()
    _industry_standard(market, industry_mapping)
    wide = _factor_returns(market, model, industry_mapping)
    if wide is None:
        return None
    latest = wide.iloc[[-1]].copy()
    latest.index = pd.DatetimeIndex(latest.index + _LIVE_TIME, name="datetime")
    return latest


from . import bond, convertible, fund  # noqa: E402  (they use the helpers above)
