"""ChinaBond valuations and the treasury yield curve, shaped as the bond analyses read them."""
import pandas as pd
import movarex
from movarex import current_market

TREASURY_CURVE = "中债国债收益率曲线"


def get_chinabond_valuation(bond_list, fields, start_date, end_date):
    """Short ChinaBond valuations: DataFrame indexed (order_book_id, date), rows by bond in the
    order given, then by date; one column per field in the order given. A (bond, date) pair the
    source lists twice keeps its first row. No valuation at all gives an empty table of that
    shape, never None."""
    fields = [fields] if isinstance(fields, str) else list(fields)
    table = movarex.bond.get_valuation(bond_list, start_date, end_date, fields=fields,
                                       valuation_type="short", source="chinabond")
    if table is None:
        index = pd.MultiIndex.from_arrays([pd.Index([], dtype=object), pd.DatetimeIndex([])],
                                          names=["order_book_id", "date"])
        return pd.DataFrame({f: pd.Series(dtype=float) for f in fields}, index=index)
    return table.loc[~table.index.duplicated(keep="first")]


def get_treasury_bond_yield(trading_dates):
    """Treasury yields to maturity: DataFrame with one row per requested date that has a curve
    (index "date", in the order given, a repeated date once) and one column per tenor in years
    (a float, ascending). A date without a curve has no row, so that callers can report it."""
    market = current_market()
    dates = market.dates(trading_dates, "trading_dates")
    wanted = pd.DatetimeIndex(dates.unique(), name="date")
    if not len(wanted):
        return pd.DataFrame(index=wanted, dtype=float)
    points = movarex.bond.get_yield_curves(TREASURY_CURVE, "yield_curve", wanted.min(), wanted.max())
    if points is None:
        return pd.DataFrame(index=wanted[:0], dtype=float)
    wide = points.reset_index().pivot(index="date", columns="tenor", values="rate").sort_index(axis=1)
    wide.columns = pd.Index(wide.columns.astype(float)).rename(None)
    rows = wanted[wanted.isin(wide.index)]
    result = wide.reindex(rows)
    result.index = pd.DatetimeIndex(rows, name="date")
    return result
