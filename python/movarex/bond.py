"""Bond market: its (bank) calendar, bond information, valuations, curves, exposures, cash flows
and clauses, bond index valuations, interbank rates.

Which ``Market`` table each operation reads (column layouts in ``movarex.market``) and how its
answer is indexed:

- ``get_basic_info``, ``instruments``: ``bond_basic_info``; by order_book_id, one column per field
  (``instruments``: records)
- ``get_valuation``: ``bond_valuations``; by (order_book_id, date), one column per field
- ``get_exposure``: ``bond_exposures``; by (order_book_id, date), krd_3m ... krd_30y,
  effective_convexity
- ``get_yield_curves``: ``bond_yield_curves``; by date for one curve name, by (curve_name, date)
  for a list; columns tenor, rate
- ``get_sector_classification``: ``bond_sectors``; by order_book_id (may repeat), column sector
- ``get_basic_info_adjustment``: ``bond_info_adjustments``; by (order_book_id, date), the group
  columns then publish_date
- ``get_prepayment_info``: ``bond_prepayments``; by (order_book_id, date), pay_type, prepay_ratio
- ``get_initial_cash_flow``, ``get_expected_cash_flow``: ``bond_cash_flows``; by (order_book_id,
  date), total_payment [, interest_payment, principal_payment]
- ``get_options``: ``bond_options``; by order_book_id, clause_type, exec_date
- ``get_index_valuation``: ``bond_index_valuations``; by (order_book_id, date), price_eod
- ``get_interbank_offered_rate``: ``interbank_rates``; a Series by date

Every data operation answers None when nothing matches (an unknown bond, a window without rows);
rows come grouped by bond in the order asked, each bond's rows ascending by date. A field name
that is no column of the table raises ValueError, unless it is one of the documented fields
(``BASIC_INFO_FIELDS``, ``VALUATION_FIELDS``, ``EXPOSURE_FIELDS``), which a market may lack:
those come back as an all-missing column. Dates outside the market's calendars raise
``MarketDateError`` naming them.
"""
import numpy as np
import pandas as pd

from . import _ids
from ._state import current_market

KEY_RATE_TENORS = {"krd_3m": 0.25, "krd_6m": 0.5, "krd_1y": 1.0, "krd_3y": 3.0, "krd_5y": 5.0,
                   "krd_7y": 7.0, "krd_10y": 10.0, "krd_30y": 30.0}
BASIC_INFO_FIELDS = ("symbol", "abbrev_symbol", "sector1", "sector2", "coupon_frequency", "coupon_rate",
                     "coupon_method", "value_date", "maturity_date", "maturity_year",
                     "initial_maturity_date", "par_value")
VALUATION_FIELDS = ("accrued_interest_intraday", "accrued_interest_eod", "residual_principal",
                    "dirty_price_eod", "clean_price", "ytm", "time_to_maturity", "period_of_repayment",
                    "modified_duration", "curve_name", "implied_credit_rate")
EXPOSURE_FIELDS = (*KEY_RATE_TENORS, "effective_convexity")
CURVE_TYPES = ("yield_curve", "spot_rate_curve")
_DATE_FIELDS = ("value_date", "maturity_date", "initial_maturity_date")
_TEXT_FIELDS = ("symbol", "abbrev_symbol", "sector1", "sector2", "coupon_method", "curve_name",
                "implied_credit_rate")


# calendar ----------------------------------------------------------------------------------------
def get_trading_dates(start_date, end_date):
    """Bank (bond-market) trading dates from start through end, both included."""
    return list(current_market().trading_dates(start_date, end_date, bank=True))


def is_trading_date(date):
    return bool(current_market().is_trading_date(date, bank=True))


def get_previous_trading_date(date, n=1):
    return current_market().previous_trading_date(date, n, bank=True)


def get_next_trading_date(date, n=1):
    return current_market().next_trading_date(date, n, bank=True)


# helpers -----------------------------------------------------------------------------------------
def _fields(fields, columns, known, what):
    """The requested field names (one name or a list; None for every column)."""
    if fields is None:
        return list(columns)
    wanted = [fields] if isinstance(fields, str) else list(fields)
    unknown = [f for f in wanted if f not in columns and f not in known]
    if unknown:
        raise ValueError(f"unknown {what} fields {unknown}; available: {list(columns)}")
    return wanted


def _columns(rows, wanted):
    """rows[wanted], a documented field the table lacks being all missing in its kind."""
    result = pd.DataFrame(index=rows.index)
    for f in wanted:
        if f in rows.columns:
            result[f] = rows[f]
        elif f in _DATE_FIELDS:
            result[f] = pd.Series(pd.NaT, index=rows.index, dtype="datetime64[ns]")
        elif f in _TEXT_FIELDS:
            result[f] = pd.Series(None, index=rows.index, dtype=object)
        else:
            result[f] = np.nan
    return result


def _of_type(rows, column, value, default):
    """The rows whose `column` equals `value`; a table without the column holds only `default`."""
    if column in rows.columns:
        return rows.loc[rows[column] == value]
    return rows if value == default else rows.iloc[:0]


def _on_bond_and_date(rows, frame):
    """`frame` (laid on `rows`) indexed by the rows' (order_book_id, date)."""
    frame.index = pd.MultiIndex.from_arrays([rows["order_book_id"].to_numpy(), pd.DatetimeIndex(rows["date"])],
                                            names=["order_book_id", "date"])
    return frame


def _by_bond_and_date(rows, columns):
    return _on_bond_and_date(rows, rows[columns].copy())


def _choice(value, allowed, name):
    if value not in allowed:
        raise ValueError(f"{name} must be one of {list(allowed)}, got {value!r}")


# bond information --------------------------------------------------------------------------------
def get_basic_info(order_book_ids, fields=None):
    """DataFrame indexed by order_book_id (request order), one column per field (one name or a
    list; None for all). None when no bond is known."""
    market = current_market()
    ids, _ = _ids(order_book_ids)
    table = market.table("bond_basic_info")
    available = [c for c in table.columns if c != "order_book_id"]
    wanted = _fields(fields, available, BASIC_INFO_FIELDS, "bond")
    rows = market.window("bond_basic_info", ids, None)
    if rows.empty:
        return None
    result = _columns(rows, wanted)
    result.index = pd.Index(rows["order_book_id"].to_numpy(), name="order_book_id")
    return result


def instruments(order_book_ids):
    """One identifier: its bond record (the non-missing fields of its basic information, such as
    ``abbrev_symbol``) or None. A list: the records of the known ones, in order."""
    market = current_market()
    ids, single = _ids(order_book_ids)
    if single:
        return market.bond(ids[0])
    return [r for r in (market.bond(i) for i in ids) if r is not None]


def get_sector_classification(order_book_ids, standard="ch_concept", level=1):
    """DataFrame indexed by order_book_id with the text column "sector" of the standard and
    level; a bond may have several rows. None when none."""
    ids, _ = _ids(order_book_ids)
    rows = current_market().window("bond_sectors", ids, None)
    rows = rows.loc[(rows["standard"] == standard) & (rows["level"] == level)]
    if rows.empty:
        return None
    return pd.DataFrame({"sector": rows["sector"].to_numpy()},
                        index=pd.Index(rows["order_book_id"].to_numpy(), name="order_book_id"))


def get_basic_info_adjustment(order_book_ids, groups=None):
    """Changes of basic-information fields: DataFrame indexed (order_book_id, date) with the
    fields of `groups` (one name or a list; None for all), then "publish_date"; only rows that
    change one of them. None when none."""
    market = current_market()
    ids, _ = _ids(order_book_ids)
    table = market.table("bond_info_adjustments")
    available = [c for c in table.columns if c not in ("order_book_id", "date", "publish_date")]
    wanted = _fields(groups, available, BASIC_INFO_FIELDS, "adjustment")
    rows = market.window("bond_info_adjustments", ids, None, then_by=["date"])
    present = [f for f in wanted if f in rows.columns]
    rows = rows.loc[rows[present].notna().any(axis=1)] if present else rows.iloc[:0]
    if rows.empty:
        return None
    result = _columns(rows, wanted)
    result["publish_date"] = rows["publish_date"]
    return _on_bond_and_date(rows, result)


def get_prepayment_info(order_book_ids):
    """Principal repayments: DataFrame indexed (order_book_id, date) with "pay_type" and
    "prepay_ratio" (fraction of the par value). None when none."""
    ids, _ = _ids(order_book_ids)
    rows = current_market().window("bond_prepayments", ids, None, then_by=["date"])
    if rows.empty:
        return None
    return _by_bond_and_date(rows, [c for c in rows.columns if c not in ("order_book_id", "date")])


def _cash_flows(order_book_ids, kind):
    ids, _ = _ids(order_book_ids)
    rows = current_market().window("bond_cash_flows", ids, None, then_by=["date"])
    rows = rows.loc[rows["cash_flow_type"] == kind]
    if rows.empty:
        return None
    return _by_bond_and_date(rows, [c for c in rows.columns if c not in ("order_book_id", "date", "cash_flow_type")])


def get_initial_cash_flow(order_book_ids):
    """The schedule at issue: DataFrame indexed (order_book_id, date of payment) with
    "total_payment" per 100 of par (and its interest and principal parts when stored). One
    identifier or a list. None when none."""
    return _cash_flows(order_book_ids, "initial")


def get_expected_cash_flow(order_book_ids):
    """The schedule expected today, after resets, repayments and changes of maturity; shaped as
    ``get_initial_cash_flow``."""
    return _cash_flows(order_book_ids, "expected")


def get_options(order_book_ids):
    """Embedded clauses: DataFrame indexed by order_book_id with "clause_type" ("回售" put,
    "赎回" call, ...) and "exec_date", each bond's rows ascending by exercise date. None when
    none."""
    ids, _ = _ids(order_book_ids)
    rows = current_market().window("bond_options", ids, None, then_by=["exec_date"])
    if rows.empty:
        return None
    result = rows[[c for c in rows.columns if c != "order_book_id"]].copy()
    result.index = pd.Index(rows["order_book_id"].to_numpy(), name="order_book_id")
    return result


# valuations, exposures, curves --------------------------------------------------------------------
def _valued(name, order_book_ids, start_date, end_date, fields, valuation_type, known, what, **kinds):
    """The rows of a daily table of the kind asked (valuation_type and the `kinds` columns), by
    (order_book_id, date) with the fields asked; `known` leads when every field is asked."""
    _choice(valuation_type, ("short", "long"), "valuation_type")
    ids, _ = _ids(order_book_ids)
    market = current_market()
    types = (("valuation_type", valuation_type, "short"), *((c, v, d) for c, (v, d) in kinds.items()))
    found = market.dated_window(name, ids, start_date, end_date, kinds=types)  # each kind kept apart
    if found is None:
        rows = market.window(name, ids, "date", start_date, end_date, then_by=["date"])
        for column, value, default in types:
            rows = _of_type(rows, column, value, default)
    else:
        rows = found[0].table.iloc[found[1]]
    available = [c for c in rows.columns if c not in ("order_book_id", "date", "valuation_type", *kinds)]
    if fields is None:
        fields = [*(f for f in known if f in available), *(c for c in available if c not in known)]
    wanted = _fields(fields, available, known, what)
    if rows.empty:
        return None
    if found is None:
        return _on_bond_and_date(rows, _columns(rows, wanted))
    result = _columns(rows, wanted)
    result.index = found[0].identifier_date_index(found[1])
    return result


def get_valuation(order_book_ids, start_date=None, end_date=None, fields=None, valuation_type="short",
                  source="chinabond"):
    """Daily valuations: DataFrame indexed (order_book_id, date), one column per field in the
    order asked (None for every stored one). "short" values a bond with options to its next
    exercise date, "long" to its final maturity (only bonds with options have long rows). A
    (bond, date) pair repeats when the source lists it twice. None when none."""
    return _valued("bond_valuations", order_book_ids, start_date, end_date, fields, valuation_type,
                   VALUATION_FIELDS, "valuation", source=(source, "chinabond"))


def get_exposure(order_book_ids, start_date=None, end_date=None, fields=None, valuation_type="short"):
    """Key-rate durations and effective convexity: DataFrame indexed (order_book_id, date) with
    krd_3m, krd_6m, krd_1y, krd_3y, krd_5y, krd_7y, krd_10y, krd_30y and effective_convexity
    (or the fields asked). None when none."""
    return _valued("bond_exposures", order_book_ids, start_date, end_date,
                   list(EXPOSURE_FIELDS) if fields is None else fields, valuation_type, EXPOSURE_FIELDS, "exposure")


def get_yield_curves(curve_names, curve_type="yield_curve", start_date=None, end_date=None):
    """Curve points: one row per curve, date and tenor, columns "tenor" (years) and "rate"
    (annual fraction), tenors ascending. One curve name: indexed by "date"; a list of names
    (an empty one too): indexed (curve_name, date), curves in the order asked. None when none."""
    _choice(curve_type, CURVE_TYPES, "curve_type")
    market = current_market()
    names, single = _ids(curve_names, "curve_names")
    table = market.table("bond_yield_curves")
    rows = market.bounded(table.loc[(table["curve_type"] == curve_type) & table["curve_name"].isin(names)],
                          "date", start_date, end_date)
    if rows.empty:
        return None
    order = pd.Series(range(len(names)), index=names)
    rows = rows.assign(_o=rows["curve_name"].map(order)).sort_values(["_o", "date", "tenor"], kind="stable")
    result = pd.DataFrame({"tenor": rows["tenor"].astype(float).to_numpy(),
                           "rate": rows["rate"].astype(float).to_numpy()})
    dates = pd.DatetimeIndex(rows["date"], name="date")
    result.index = dates if single else pd.MultiIndex.from_arrays(
        [rows["curve_name"].to_numpy(), dates], names=["curve_name", "date"])
    return result


# bond indexes and rates --------------------------------------------------------------------------
def get_index_valuation(order_book_ids, start_date=None, end_date=None, fields=None):
    """Bond index valuations: DataFrame indexed (order_book_id, date), dates ascending, with
    "price_eod" and any other stored fields. None when there is none in the window."""
    market = current_market()
    ids, _ = _ids(order_book_ids)
    rows = market.window("bond_index_valuations", ids, "date", start_date, end_date, then_by=["date"])
    available = [c for c in rows.columns if c not in ("order_book_id", "date")]
    wanted = _fields(fields, available, (), "valuation")
    if rows.empty:
        return None
    return rows.set_index(["order_book_id", "date"])[wanted].copy()


def get_interbank_offered_rate(code, start_date=None, end_date=None):
    """Annual rates as fractions: Series by date named after the code; None when there is none."""
    market = current_market()
    if not isinstance(code, str):
        raise TypeError(f"code must be a string, got {type(code).__name__}")
    table = market.table("interbank_rates")
    rows = market.bounded(table.loc[table["code"] == code], "date", start_date, end_date)
    if rows.empty:
        return None
    rows = rows.sort_values("date")
    return pd.Series(rows["rate"].astype(float).to_numpy(),
                     index=pd.DatetimeIndex(rows["date"], name="date"), name=code)
