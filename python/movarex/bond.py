"""Bond market: its (bank) calendar, bond information, bond index valuations, interbank rates."""
import pandas as pd

from . import _ids
from ._state import current_market


def get_trading_dates(start_date, end_date):
    """Bank (bond-market) trading dates from start through end, both included."""
    return list(current_market().trading_dates(start_date, end_date, bank=True))


def is_trading_date(date):
    return bool(current_market().is_trading_date(date, bank=True))


def get_previous_trading_date(date, n=1):
    return current_market().previous_trading_date(date, n, bank=True)


def get_next_trading_date(date, n=1):
    return current_market().next_trading_date(date, n, bank=True)


def get_basic_info(order_book_ids, fields=None):
    """DataFrame indexed by order_book_id (request order), one column per field (one name or a
    list; None for all). None when no bond is known."""
    market = current_market()
    ids, _ = _ids(order_book_ids)
    table = market.table("bond_basic_info")
    available = [c for c in table.columns if c != "order_book_id"]
    wanted = available if fields is None else ([fields] if isinstance(fields, str) else list(fields))
    unknown = [f for f in wanted if f not in available]
    if unknown:
        raise ValueError(f"unknown bond fields {unknown}; available: {available}")
    rows = table.loc[table["order_book_id"].isin(ids)]
    if rows.empty:
        return None
    order = pd.Series(range(len(ids)), index=ids)
    rows = rows.assign(_o=rows["order_book_id"].map(order)).sort_values("_o", kind="stable")
    result = rows.set_index("order_book_id")[wanted].copy()
    return result


def get_index_valuation(order_book_ids, start_date=None, end_date=None, fields=None):
    """Bond index valuations: DataFrame indexed (order_book_id, date), dates ascending, with
    "price_eod" and any other stored fields. None when there is none in the window."""
    market = current_market()
    ids, _ = _ids(order_book_ids)
    rows = market.window("bond_index_valuations", ids, "date", start_date, end_date, then_by=["date"])
    available = [c for c in rows.columns if c not in ("order_book_id", "date")]
    wanted = available if fields is None else ([fields] if isinstance(fields, str) else list(fields))
    unknown = [f for f in wanted if f not in available]
    if unknown:
        raise ValueError(f"unknown valuation fields {unknown}; available: {available}")
    if rows.empty:
        return None
    return rows.set_index(["order_book_id", "date"])[wanted].copy()


def get_interbank_offered_rate(code, start_date=None, end_date=None):
    """Annual rates as fractions: Series by date named after the code; None when there is none."""
    market = current_market()
    if not isinstance(code, str):
        raise TypeError(f"code must be a string, got {type(code).__name__}")
    table = market.table("interbank_rates")
    rows = table.loc[table["code"] == code]
    if start_date is not None:
        rows = rows.loc[rows["date"] >= market.date(start_date, "start_date")]
    if end_date is not None:
        rows = rows.loc[rows["date"] <= market.date(end_date, "end_date")]
    if rows.empty:
        return None
    rows = rows.sort_values("date")
    return pd.Series(rows["rate"].astype(float).to_numpy(),
                     index=pd.DatetimeIndex(rows["date"], name="date"), name=code)
