"""Campisi attribution written directly in pandas: the reference that the Campisi tests and
benchmark check the extension module against. Vectorised as a pandas user would write it; the
treasury curve is read with SciPy's interp1d date by date."""
import numpy as np
import pandas as pd
from scipy.interpolate import interp1d

import movarex
from kestrum.analysis.linking import linking_coef
from kestrum.analysis.plonvar import credit_sector_score
from kestrum.analysis.tirvesh import calc_tirvesh_attribution
from kestrum.marketdata import bond_data

FIELDS = ["ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment",
          "implied_credit_rate"]
GAP_FIELDS = ["ytm", "modified_duration", "accrued_interest_change", "period_of_repayment"]
TERMS = ["income_return", "coupon_return", "premium_discount_return", "yield_curve_return", "shift_return",
         "twist_return", "spread_return"]
SECTOR_MAP = {("金融债", "政策性银行普通金融债"): "政策性银行债", ("金融债", "政策性银行次级金融债"): "政策性银行债"}


def downgrade_fillna(df, data_list):
    df.loc[(df["implied_credit_rate"] == "C").to_numpy(), data_list] = 0
    bonds = df.index.get_level_values("order_book_id")
    candidates = bonds.isin(bonds[df[data_list].isna().any(axis=1).to_numpy()].unique())
    if not candidates.any():
        return df
    by_bond = df.loc[candidates, "implied_credit_rate"].groupby(level="order_book_id")
    completed = by_bond.ffill().groupby(level="order_book_id").bfill()
    df.loc[candidates, "implied_credit_rate"] = completed.to_numpy()
    completed = completed.dropna()
    labels = completed.unique()
    scores = completed.map(dict(zip(labels, map(credit_sector_score, labels))))
    first = scores.groupby(level="order_book_id").transform("first")
    downgraded = ((first > 0) & (scores < first)).groupby(level="order_book_id").any()
    rows = bonds.isin(downgraded.index[downgraded])
    for column in df.columns:
        df.loc[rows & df[column].isna().to_numpy(), column] = 0
    return df


def get_yield_curve_data(df, trading_dates):
    curves = bond_data.get_treasury_bond_yield(trading_dates)
    terms = df["period_of_repayment"].unstack(level=0)
    dates = pd.to_datetime(trading_dates)
    tenors = curves.columns.to_numpy(dtype=float)
    rates = [interp1d(tenors, curves.loc[d].to_numpy(), fill_value="extrapolate")(terms.loc[d].to_numpy())
             for d in dates]
    return curves, pd.DataFrame(rates, index=dates, columns=terms.columns)


def chinabond_data_preprocessing(bond_list, start_date, end_date):
    previous = movarex.bond.get_previous_trading_date(start_date)
    df = bond_data.get_chinabond_valuation(bond_list, FIELDS, previous, end_date).copy()
    rating = df["implied_credit_rate"]
    second = rating.str.endswith("(2)", na=False)
    df.loc[second, "implied_credit_rate"] = rating[second].str[:-3]
    dates = pd.to_datetime(movarex.bond.get_trading_dates(previous, end_date))
    if not dates.isin(df.index.get_level_values(1)).all():
        df = df.reindex(pd.MultiIndex.from_product([df.index.get_level_values(0).unique(), dates],
                                                   names=df.index.names))
    by_bond = df.groupby(level=0)
    change = by_bond["accrued_interest_eod"].diff()
    df["accrued_interest_change"] = change.mask(change < 0, df["accrued_interest_eod"])
    df["delta_ytm"] = by_bond["ytm"].diff()
    df["previous_dirty_price_eod"] = by_bond["dirty_price_eod"].shift()
    df["previous_modified_duration"] = by_bond["modified_duration"].shift()
    downgrade_fillna(df, GAP_FIELDS)
    curves, rates = get_yield_curve_data(df, dates)
    df = df.reindex(pd.MultiIndex.from_product([bond_list, dates[1:]], names=["order_book_ids", "date"]))
    years = pd.Series(np.diff(dates.to_numpy()) / np.timedelta64(1, "D") / 365, index=dates[1:])
    df["static_return"] = df["ytm"] * years.reindex(df.index.get_level_values("date")).to_numpy()
    return df, curves, rates.diff().iloc[1:]


def calc_attribution_terms(df, curves, rate_change):
    def unstacked(column):
        return column.unstack(level=0)

    income = unstacked(df["static_return"]).fillna(0).iloc[1:]
    coupon = unstacked(df["accrued_interest_change"] / df["previous_dirty_price_eod"]).fillna(0).iloc[1:]
    duration = unstacked(df["previous_modified_duration"]).iloc[1:]
    curve = -(duration * rate_change.iloc[1:]).fillna(0)
    shift = -duration.mul(curves.diff().mean(axis=1).iloc[2:], axis=0).fillna(0)
    spread = -(duration * (unstacked(df["delta_ytm"]) - rate_change).iloc[1:]).fillna(0)
    return dict(zip(TERMS, [income, coupon, income - coupon, curve, shift, (curve - shift).fillna(0), spread]))


def get_bonds_sector(order_book_ids):
    info = movarex.bond.get_basic_info(order_book_ids, fields=["sector1", "sector2"])
    result = pd.Series(index=order_book_ids, dtype=object)
    if info is None or info.empty:
        return result
    unlabelled = info["sector1"].isna() | ((info["sector1"] == "政府债券") & info["sector2"].isna())
    info = info[~unlabelled]
    government = info["sector1"] == "政府债券"
    merged = pd.Series([SECTOR_MAP.get(k) for k in zip(info["sector1"], info["sector2"])], index=info.index)
    label = info["sector2"].where(government, merged.fillna(info["sector1"]))
    label = label[~label.index.duplicated(keep="last")]
    return label.reindex(result.index).astype(object)


def bucket_panels(weights, labels, spread, duration):
    """Per date and label: the weight sum and the within-bucket weighted spread and duration."""
    long = pd.DataFrame({"date": np.repeat(weights.index, weights.shape[1]), "k": labels.to_numpy().ravel(),
                         "w": weights.to_numpy().ravel(), "s": spread.to_numpy().ravel(),
                         "m": duration.to_numpy().ravel()})
    by_bucket = long.groupby(["date", "k"])
    long["r"] = long["w"] / by_bucket["w"].transform("sum")
    panels = [by_bucket["w"].sum(), (long["r"] * long["s"]).groupby([long["date"], long["k"]]).sum(),
              (long["r"] * long["m"]).groupby([long["date"], long["k"]]).sum()]
    return [p.unstack(fill_value=0.0).rename_axis(index=weights.index.name, columns=None) for p in panels]


def calc_portfolio_attribution_terms(portfolio_weight):
    start, end = portfolio_weight.index[0], portfolio_weight.index[-1]
    shifted_end = pd.Timestamp(movarex.bond.get_next_trading_date(end))
    df, curves, rate_change = chinabond_data_preprocessing(list(portfolio_weight.columns), start, shifted_end)
    terms = calc_attribution_terms(df, curves, rate_change)
    portfolio_weight.loc[shifted_end] = np.nan
    weights = portfolio_weight.shift(1).iloc[1:]
    portfolio_terms = pd.DataFrame({name: (table * weights).sum(axis=1) for name, table in terms.items()})

    dates, bonds = weights.index, weights.columns
    spread = terms["spread_return"].reindex(index=dates, columns=bonds)
    duration = df["previous_modified_duration"].unstack(level=0).reindex(index=dates, columns=bonds)
    ratings = df["implied_credit_rate"].unstack(level="order_book_ids").fillna("other").reindex(index=dates,
                                                                                                columns=bonds)
    sectors = get_bonds_sector(df.index.get_level_values(0).unique()).fillna("其他")
    sector_labels = pd.DataFrame(np.tile(sectors.reindex(bonds).to_numpy(), (len(dates), 1)), index=dates,
                                 columns=bonds)
    buckets = {}
    for kind, labels in (("implied_rate", ratings), ("sector", sector_labels)):
        weight, spread_return, modified_duration = bucket_panels(weights, labels, spread, duration)
        buckets.update({f"{kind}_modified_duration": modified_duration, f"{kind}_weight": weight,
                        f"{kind}_spread_return": spread_return})
    return portfolio_terms, buckets


def daily_campisi_attribution(p_return, p_terms, b_return, b_terms):
    for holding_return, terms in ((p_return, p_terms), (b_return, b_terms)):
        terms["total"] = holding_return
        terms["residual"] = holding_return - terms["income_return"] - terms["yield_curve_return"] - terms["spread_return"]
    return {"portfolio": p_terms, "benchmark": b_terms}


def multiperiod_campisi_attribution(p_return, b_return, daily, p_buckets, b_buckets):
    p_link = linking_coef(p_return, pd.Series(0.0, index=p_return.index))
    b_link = linking_coef(b_return, pd.Series(0.0, index=b_return.index))
    p_linked, b_linked = daily["portfolio"].T.dot(p_link), daily["benchmark"].T.dot(b_link)
    active = p_linked - b_linked
    tables = {}
    for kind in ("implied_rate", "sector"):
        allocation, selection, _ = calc_tirvesh_attribution(
            p_buckets[f"{kind}_weight"], p_buckets[f"{kind}_spread_return"], b_buckets[f"{kind}_weight"],
            b_buckets[f"{kind}_spread_return"], p_link, b_link)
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
