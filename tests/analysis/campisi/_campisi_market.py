"""Small bond markets for the Campisi tests: a bank calendar, ChinaBond valuations, the treasury
yield curve and bond basic information, with only the rows a case needs."""
import numpy as np
import pandas as pd

from movarex import Market

TREASURY = "中债国债收益率曲线"
FIELDS = ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment",
          "implied_credit_rate"]


def valuation(bond, date, ytm=0.03, md=2.0, dirty=100.0, accrued=1.0, term=2.0, rating="AA"):
    return {"order_book_id": bond, "date": date, "ytm": ytm, "modified_duration": md, "dirty_price_eod": dirty,
            "accrued_interest_eod": accrued, "period_of_repayment": term, "implied_credit_rate": rating}


def treasury(dates, tenors=(0.5, 1.0, 5.0, 10.0), level=0.02, slope=0.001, moves=None):
    """Treasury yield-to-maturity curves: level + slope * tenor, shifted by moves[date] on a date."""
    moves = moves or {}
    return pd.DataFrame([{"curve_name": TREASURY, "curve_type": "yield_curve", "date": d, "tenor": t,
                          "rate": level + slope * t + moves.get(d, 0.0)} for d in dates for t in tenors])


def bond_market(bank, valuations, curves=None, basic_info=None):
    tables = {"bond_valuations": pd.DataFrame(valuations)} if valuations else {}
    tables["bond_yield_curves"] = treasury(bank) if curves is None else curves
    if basic_info is not None:
        tables["bond_basic_info"] = pd.DataFrame(basic_info)
    return Market(bank, bank, **tables)


def records(rows, columns):
    """A ChinaBond-style table indexed (order_book_ids, date) from (bond, date, values...) rows."""
    index = pd.MultiIndex.from_tuples([(b, pd.Timestamp(d)) for b, d, *_ in rows], names=["order_book_ids", "date"])
    return pd.DataFrame([r[2:] for r in rows], index=index, columns=columns, dtype=float)


NaN = np.nan
