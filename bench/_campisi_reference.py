"""Campisi attribution written in numpy and pandas as an expert would write it: the valuations on a
bonds-by-dates grid reshaped by their index codes, ratings as codes (text handled once per distinct
label), the treasury curve read at every bond and date in one interpolation, bucket sums with
``np.bincount``. The reference that the Campisi tests and benchmark check the module against.

`market_data` makes the client calls of one side (valuations, calendar, treasury curve, sectors),
so that the benchmark can time them apart from the arithmetic. Linking and the allocation and
selection of the buckets come from pandas_reference; credit scores from the module's plonvar.
"""
import numpy as np
import pandas as pd

import movarex
from _bond_reference import gather, linear_rows, skip_missing
from kestrum.analysis.plonvar import credit_sector_score
from kestrum.exceptions import MissingData
from kestrum.marketdata import bond_data
from pandas_reference import carino_against_zero, tirvesh

FIELDS = ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment",
          "implied_credit_rate"]
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
SECTOR_MAP = {("金融债", "政策性银行普通金融债"): "政策性银行债", ("金融债", "政策性银行次级金融债"): "政策性银行债"}


def market_data(bond_list, start_date, end_date):
    """One side's client calls: the valuations from the trading date before the start, the
    trading dates, the treasury curve on them and the bonds' sectors."""
    previous = movarex.bond.get_previous_trading_date(start_date)
    valuations = bond_data.get_chinabond_valuation(bond_list, FIELDS, previous, end_date)
    trading_dates = movarex.bond.get_trading_dates(previous, end_date)
    return {"valuations": valuations, "dates": pd.DatetimeIndex(pd.to_datetime(trading_dates)),
            "curves": bond_data.get_treasury_bond_yield(trading_dates), "sectors": get_bonds_sector(bond_list)}


def get_bonds_sector(order_book_ids):
    info = movarex.bond.get_basic_info(order_book_ids, fields=["sector1", "sector2"])
    result = pd.Series(index=order_book_ids, dtype=object)
    if info is None or info.empty:
        return result
    info = info.reindex(columns=["sector1", "sector2"])
    unlabelled = info["sector1"].isna() | ((info["sector1"] == "政府债券") & info["sector2"].isna())
    info = info[~unlabelled]
    government = info["sector1"] == "政府债券"
    merged = pd.Series([SECTOR_MAP.get(k) for k in zip(info["sector1"], info["sector2"])], index=info.index)
    label = info["sector2"].where(government, merged.fillna(info["sector1"]))
    label = label[~label.index.duplicated(keep="last")]
    return label.reindex(result.index).astype(object)


def _ratings(column):
    """Codes of the implied ratings (-1 where missing), a trailing "(2)" dropped, and the labels."""
    codes, labels = pd.factorize(column)
    cleaned = [label[:-3] if isinstance(label, str) and label.endswith("(2)") else label for label in labels]
    merged, labels = pd.factorize(pd.Index(cleaned, dtype=object))
    return np.append(merged, -1)[codes], labels


def _filled_along_dates(known):
    """Per bond (row), the date (column) of its last known value at or before each date, or of
    its first known value before that; -1 for a bond without any."""
    dates = np.arange(known.shape[1])
    last = np.maximum.accumulate(np.where(known, dates, -1), axis=1)
    first = np.where(known.any(axis=1), known.argmax(axis=1), -1)[:, None]
    return np.where(last >= 0, last, first)


def _working_grid(valuations, dates):
    """The valuation table as bonds-by-dates arrays of its fields, with the day-over-day changes,
    the rule for "C" and the downgrade fill applied: the working table up to the curve step."""
    bond_code, date_code = valuations.index.codes[0], dates.get_indexer(valuations.index.levels[1])[
        valuations.index.codes[1]]
    if (date_code < 0).any():
        raise NotImplementedError("valuations dated off the bond-market calendar")
    n_bonds, n_dates = len(valuations.index.levels[0]), len(dates)
    row = np.full((n_bonds, n_dates), -1, np.int64)
    row[bond_code, date_code] = np.arange(len(valuations))
    valued = row >= 0
    listed = valued.any(axis=1)
    exists = valued | listed[:, None] if not valued.any(axis=0).all() else valued
    # The previous row: the previous trading date once every bond has a row on every date,
    # otherwise the bond's last valued date before.
    previous = np.where(exists, np.arange(n_dates), -1)
    previous = np.hstack([np.full((n_bonds, 1), -1), np.maximum.accumulate(previous, axis=1)[:, :-1]])
    bonds = np.arange(n_bonds)[:, None]

    g = {f: gather(valuations[f].to_numpy(dtype=float), row) for f in FIELDS[:5]}
    rating_of_row, labels = _ratings(valuations["implied_credit_rate"])
    rating = np.where(valued, np.append(rating_of_row, -1)[row], -1)

    def before(values):
        return np.where(exists & (previous >= 0), values[bonds, previous], np.nan)

    with np.errstate(invalid="ignore"):
        change = g["accrued_interest_eod"] - before(g["accrued_interest_eod"])
        g["accrued_interest_change"] = np.where(change < 0, g["accrued_interest_eod"], change)
    g["delta_ytm"] = g["ytm"] - before(g["ytm"])
    g["previous_dirty_price_eod"] = before(g["dirty_price_eod"])
    g["previous_modified_duration"] = before(g["modified_duration"])

    gap_fields = ["ytm", "modified_duration", "accrued_interest_change", "period_of_repayment"]
    rated_c = labels.get_indexer(["C"])[0]
    if rated_c >= 0:
        for f in gap_fields:
            g[f][rating == rated_c] = 0.0
    gaps = exists & np.logical_or.reduce([np.isnan(g[f]) for f in gap_fields])
    kept = gaps.any(axis=1) & (exists & (rating >= 0)).any(axis=1)
    if kept.any():
        filled = _filled_along_dates(exists & (rating >= 0))
        completed = np.where(kept[:, None] & exists, rating[bonds, filled], rating)
        used = np.flatnonzero(np.bincount(completed[kept[:, None] & exists], minlength=len(labels)))
        score = np.zeros(len(labels))
        score[used] = [credit_sector_score(labels[code]) for code in used]
        first = score[rating[bonds[:, 0], filled[:, 0]]]
        with np.errstate(invalid="ignore", divide="ignore"):
            below = (score[completed] / first[:, None] < 1) & kept[:, None] & exists
        downgraded = below.any(axis=1)[:, None] & exists
        for f, values in g.items():
            values[downgraded & np.isnan(values)] = 0.0
        rating = completed
    return g, rating, labels, exists


def _portfolio_terms(weights, shifted_end, data):
    """(portfolio_attribution_terms, tirvesh_dict) of the weight table from one side's market data."""
    valuations, dates, curves = data["valuations"], data["dates"], data["curves"]
    if valuations is None or not len(valuations):
        raise MissingData("中债估值数据", list(weights.columns), list(dates))
    g, rating, labels, exists = _working_grid(valuations, dates)
    has_rows = exists.any(axis=0)

    # The treasury rate at each bond's remaining term on every date, and its day-over-day change.
    curve_row = curves.index.get_indexer(dates)
    for d in range(len(dates)):
        if not has_rows[d]:
            raise MissingData("中债估值数据", dates=[dates[d]])
        if curve_row[d] < 0:
            raise MissingData("中债国债收益率曲线", dates=[dates[d]])
    tenors, yields = curves.columns.to_numpy(dtype=float), curves.to_numpy(dtype=float)
    rate = np.where(exists, linear_rows(tenors, yields, np.broadcast_to(curve_row, exists.shape),
                                        g["period_of_repayment"]), np.nan)

    # The caller's bonds on the window's dates (the date before left out): rows of the grid.
    on = np.append(pd.Index(valuations.index.levels[0]).get_indexer(weights.columns), -1)
    at = on[:-1]

    def table(values):
        return np.where(at[:, None] >= 0, values[at][:, 1:], np.nan).T  # dates T[1:] by the caller's bonds

    years = np.diff(dates.asi8) / 86_400_000_000_000 / 365
    ytm, md = table(g["ytm"]), table(g["previous_modified_duration"])
    rate_change = table(np.diff(rate, axis=1, prepend=np.nan))
    with np.errstate(invalid="ignore", divide="ignore"):
        income = skip_missing(ytm * years[:, None])[1:]
        coupon = skip_missing(table(g["accrued_interest_change"]) / table(g["previous_dirty_price_eod"]))[1:]
        shift_of_date = np.nanmean(np.diff(yields[curve_row], axis=0), axis=1)[1:]
    md = md[1:]
    curve_term = -skip_missing(md * rate_change[1:])
    shift = -skip_missing(md * shift_of_date[:, None])
    spread = -skip_missing(md * (table(g["delta_ytm"]) - rate_change)[1:])
    term_dates = dates[2:]
    terms = dict(zip(TERMS, [income, coupon, income - coupon, curve_term, shift, curve_term - shift, spread]))

    # Each position earns the return of the next position date, the last the next trading date's.
    extended = weights.index if shifted_end in weights.index else weights.index.append(pd.DatetimeIndex([shifted_end]))
    held = weights.reindex(extended).to_numpy(dtype=float)
    held[extended.get_loc(shifted_end)] = np.nan
    held, return_dates = held[:-1], extended[1:]
    on_terms = term_dates.get_indexer(return_dates)
    rows = term_dates.union(return_dates)
    portfolio = pd.DataFrame(0.0, index=rows, columns=TERMS)
    for name, values in terms.items():
        sums = np.zeros(len(rows))
        sums[rows.get_indexer(return_dates)] = np.nansum(
            np.where(on_terms[:, None] >= 0, values[on_terms], np.nan) * held, axis=1)
        portfolio[name] = sums
    portfolio.index.name = weights.index.name

    # Buckets of each return date: by implied rating on that date, by sector for the window.
    on_window = dates[1:].get_indexer(return_dates)
    if (on_window < 0).any() or (on_terms < 0).any():
        raise KeyError(return_dates[(on_window < 0) | (on_terms < 0)][0])
    duration = table(g["previous_modified_duration"])[on_window]
    spread_now = spread[on_terms]
    rated = np.where(at[:, None] >= 0, rating[at][:, 1:], -1).T[on_window]
    rating_labels = labels.append(pd.Index(["other"]))
    sector_code, sector_labels = pd.factorize(data["sectors"].reindex(weights.columns).fillna("其他"))
    buckets = {}
    for kind, code, names in (("implied_rate", np.where(rated >= 0, rated, len(labels)), rating_labels),
                              ("sector", np.broadcast_to(sector_code, held.shape), sector_labels)):
        buckets.update(_bucket_panels(kind, held, code, names, spread_now, duration, return_dates, weights.index.name))
    return portfolio, {k: buckets[k] for k in [f"{kind}_{what}" for kind in ("implied_rate", "sector")
                                                for what in ("modified_duration", "weight", "spread_return")]}


def _bucket_panels(kind, weight, code, names, spread, duration, dates, index_name):
    """Per date and bucket: the weight, and the spread return and modified duration averaged with
    the weights renormalised within the bucket; columns the buckets present on some date."""
    n_dates, n_names = weight.shape[0], len(names)
    slot = (np.arange(n_dates)[:, None] * n_names + code).ravel()
    w = weight.ravel()
    held = ~np.isnan(w)
    sums = np.bincount(slot[held], weights=w[held], minlength=n_dates * n_names)
    with np.errstate(invalid="ignore", divide="ignore"):
        share = w / sums[slot]
    panels = {"weight": sums}
    for what, values in (("spread_return", spread), ("modified_duration", duration)):
        part = share * values.ravel()
        used = ~np.isnan(part)
        panels[what] = np.bincount(slot[used], weights=part[used], minlength=n_dates * n_names)
    present = np.flatnonzero(np.bincount(code.ravel(), minlength=n_names))
    index = pd.DatetimeIndex(dates, name=index_name)
    return {f"{kind}_{what}": pd.DataFrame(values.reshape(n_dates, n_names)[:, present], index=index,
                                           columns=names[present])
            for what, values in panels.items()}


def calc_portfolio_attribution_terms(portfolio_weight):
    start, end = portfolio_weight.index[0], portfolio_weight.index[-1]
    shifted_end = pd.Timestamp(movarex.bond.get_next_trading_date(end))
    data = market_data(list(portfolio_weight.columns), start, shifted_end)
    result = _portfolio_terms(portfolio_weight, shifted_end, data)
    portfolio_weight.loc[shifted_end] = np.nan
    return result


def daily_campisi_attribution(p_return, p_terms, b_return, b_terms):
    for holding_return, terms in ((p_return, p_terms), (b_return, b_terms)):
        terms["total"] = holding_return
        terms["residual"] = holding_return - terms["income_return"] - terms["yield_curve_return"] - terms["spread_return"]
    return {"portfolio": p_terms, "benchmark": b_terms}


def multiperiod_campisi_attribution(p_return, b_return, daily, p_buckets, b_buckets):
    p_link, b_link = carino_against_zero(p_return), carino_against_zero(b_return)
    p_linked, b_linked = daily["portfolio"].T.dot(p_link), daily["benchmark"].T.dot(b_link)
    active = p_linked - b_linked
    tables = {}
    for kind in ("implied_rate", "sector"):
        allocation, selection, _ = tirvesh(p_buckets[f"{kind}_weight"], p_buckets[f"{kind}_spread_return"],
                                           b_buckets[f"{kind}_weight"], b_buckets[f"{kind}_spread_return"],
                                           p_link, b_link)
        p_md = (p_buckets[f"{kind}_weight"] * p_buckets[f"{kind}_modified_duration"]).mean()
        b_md = (b_buckets[f"{kind}_weight"] * b_buckets[f"{kind}_modified_duration"]).mean()
        table = pd.concat([p_md, b_md, p_md.sub(b_md, fill_value=0.0)], axis=1).fillna(0.0)
        table.columns = ["portfolio_modified_duration", "benchmark_modified_duration", "active_modified_duration"]
        table["allocation_return"], table["selection_return"] = allocation, selection
        table["spread_return"] = table["allocation_return"] + table["selection_return"]
        table.loc["total"] = table.sum()
        tables[kind] = table
    active["allocation_return"] = tables["implied_rate"].loc["total", "allocation_return"]
    active["selection_return"] = tables["implied_rate"].loc["total", "selection_return"]
    overall = pd.concat([p_linked, b_linked, active], axis=1)
    overall.columns = ["portfolio", "benchmark", "active"]
    return overall, tables
