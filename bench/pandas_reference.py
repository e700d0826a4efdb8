"""The analyses written directly in pandas, as a competent pandas user would write them: whole-table
operations, no loop over rows, and none of pandas' slow paths where a plain one gives the same.

The tests take these as the expected answers; the benchmarks check our answers against them and
then time both. They read the market through the same market-data functions as our modules, looked
up at call time, so both sides pay the same for the data and a clock wrapped around those
functions sees both.

Scope: what the tests and benchmarks exercise. The benchmark side covers index, mixed-index and
cash benchmarks (no yield rates); the holdings side every asset type with a daily-return getter.
"""
import numpy as np
import pandas as pd
from scipy import sparse

import movarex
from kestrum.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS
from kestrum.const import AssetType, BenchmarkType
from kestrum.exceptions import MissingData
from kestrum.marketdata import (calendar_data, daily_return_data, index_weight_data, industry_data,
                                instruments_data)
from kestrum.utils import pandas_util

INDUSTRY_DEFAULT = "其他"
CASH_LABEL = AssetType.chinese(AssetType.CASH)

# The daily-return getter of each asset type, by name so that a wrapped getter is the one called.
RETURN_GETTERS = (
    ([*AssetType.equity(), AssetType.CONVERTIBLE], "get_equity_daily_returns"),
    ([AssetType.FUTURES], "get_future_daily_returns"),
    ([AssetType.BOND], "get_bond_daily_returns"),
    ([AssetType.PUBLIC_FUND], "get_public_fund_daily_returns"),
    ([AssetType.OPTION], "get_option_daily_returns"),
    ([AssetType.CASH], "get_cash_daily_returns"),
)


# ---------------------------------------------------------------------------------------------
# Linking and the sector effects


def linking_coef(p, b):
    """Carino linking coefficients of daily returns `p` against `b` (on the same dates)."""
    p_growth, b_growth = (p + 1).prod(), (b + 1).prod()
    if p_growth != b_growth:
        scale = (p_growth - b_growth) / (np.log(p_growth) - np.log(b_growth))
    else:
        scale = b_growth
    per_day = (np.log1p(p) - np.log1p(b)) / (p - b)
    return scale * per_day.where(np.isfinite(per_day), 1 / (1 + b))


def carino_against_zero(returns):
    """Linking coefficients against a zero benchmark: coefficient times daily return adds up to
    the compounded return."""
    return linking_coef(returns, returns * 0.0)


def aligned_sector_panels(wp, rp, wb, rb):
    """The four panels on the sorted union of the weight panels' dates and categories: weights
    carried forward (0 before a category's first value), returns 0 where they have no cell."""
    sectors = wp.columns.union(wb.columns).sort_values()
    dates = wp.index.union(wb.index).sort_values()
    wp = wp.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    wb = wb.reindex(index=dates, columns=sectors).ffill().fillna(0.0)
    rp = rp.reindex(index=dates, columns=sectors, fill_value=0)
    rb = rb.reindex(index=dates, columns=sectors, fill_value=0)
    return wp, rp, wb, rb


def bhb_effects(wp, rp, wb, rb, kp, kb):
    """Daily allocation and selection effects, dates by sectors, linked by `kp` and `kb`."""
    allocation = (wp - wb) * rb.mul(kb, axis=0)
    selection = wp * (rp.mul(kp, axis=0) - rb.mul(kb, axis=0))
    return allocation, selection


def tirvesh(wp, rp, wb, rb, kp, kb):
    """calc_tirvesh_attribution: period allocation and selection by sector, and the mean weights."""
    wp, rp, wb, rb = aligned_sector_panels(wp, rp, wb, rb)
    allocation, selection = bhb_effects(wp, rp, wb, rb, kp, kb)
    weights = pd.concat([wp.mean().rename("portfolio_weight"), wb.mean().rename("benchmark_weight"),
                         (wp.mean() - wb.mean()).rename("active_weight")], axis=1)
    return (allocation.sum().rename("allocation").rename_axis("sector"),
            selection.sum().rename("selection").rename_axis("sector"), weights)


def covariances_with(table, series):
    """The covariance of every column of `table` with `series`, over the dates where both have a
    value (as ``Series.cov`` pairs them), from one centred product."""
    valid = table.notna()
    paired = valid.mul(series, axis=0).where(valid)
    products = (table - table.mean()) * (paired - paired.mean())
    return products.sum() / (valid.sum() - 1)


def brinson(wp, rp, wb, rb, kp=None, kb=None):
    """brinson_attribution: Brinson effects with their shares of the active risk. A side without
    weight in a sector takes the other side's return there."""
    wp, rp, wb, rb = aligned_sector_panels(wp, rp, wb, rb)
    hp, hb = (wp * rp).sum(axis=1), (wb * rb).sum(axis=1)
    kp = carino_against_zero(hp) if kp is None else kp
    kb = carino_against_zero(hb) if kb is None else kb
    rp = rp.where(wp != 0, rb)
    rb = rb.where(wb != 0, rp)
    allocation, selection = bhb_effects(wp, rp, wb, rb, kp, kb)
    active = hp - hb
    risk = active.std()
    return {"allocation": allocation.sum(), "selection": selection.sum(),
            "p_industry_weight": wp.mean(), "b_industry_weight": wb.mean(),
            "allocation_risk": covariances_with(allocation, active) / risk,
            "selection_risk": covariances_with(selection, active) / risk}


def decomposition(wp, rp, wb, rb, p, b, leverage_ratio):
    """The return decomposition of aligned category panels, as (depth, factor, value) rows in the
    tree's order."""
    if isinstance(leverage_ratio, pd.Series):
        m = (1 / leverage_ratio).replace([np.inf, -np.inf], np.nan).fillna(1.0)
        wp = wp.mul(m, axis=0)
    else:
        m = 1 if leverage_ratio is None or leverage_ratio == 0 else 1 / leverage_ratio
        wp = wp * m
    hp, hb = (rp * wp).sum(axis=1), (rb * wb).sum(axis=1)
    cp, cb = carino_against_zero(p), carino_against_zero(b)
    allocation, selection = (effect.sum() for effect in bhb_effects(wp, rp, wb, rb, cp, cb))
    categories = []
    for k in allocation.index:
        categories += [(3, f"{k}收益", allocation[k] + selection[k]), (4, f"{k}配置收益", allocation[k]),
                       (4, f"{k}选择收益", selection[k])]
    b_holding, b_return = (hb * cb).sum(), (b * cb).sum()
    return [(0, "总收益", (p * cp).sum()), (1, "交易收益", ((m * p - hp) * cp).sum()),
            (1, "杠杆收益", (p * (1 - m) * cp).sum()), (1, "持仓收益", (hp * cp).sum()),
            (2, "超额收益", (allocation + selection).sum()), *categories,
            (2, "基准持仓收益", b_holding), (3, "基准收益", b_return), (3, "穿透效应", b_holding - b_return)]


def tree_rows(tree, depth=0):
    """A decomposition tree of nodes as the (depth, factor, value) rows of `decomposition`."""
    rows = []
    for node in tree:
        rows.append((depth, node["factor"], node["value"]))
        rows += tree_rows(node["children"] or [], depth + 1)
    return rows


# ---------------------------------------------------------------------------------------------
# Benchmarks


def index_daily_return(order_book_id, dates):
    """The index's own daily return: a bond index from its valuations, anything else from the
    daily returns."""
    if instruments_data.maybe_bond_index(order_book_id):
        before = calendar_data.get_bank_previous_trading_date(dates[0])
        valuations = movarex.bond.get_index_valuation(order_book_id, start_date=before, end_date=dates[-1])
        if valuations is None:
            return pd.Series(0.0, index=dates, name="return")
        # Each day priced at its last valuation, so that a change on a bank-only day is not lost.
        prices = valuations.loc[order_book_id, "price_eod"].dropna()
        prices = prices.reindex(pd.DatetimeIndex([before]).append(dates), method="ffill")
        return prices.pct_change(fill_method=None).iloc[1:].fillna(0.0).rename("return")
    getter = "get_bond_daily_returns" if instruments_data.maybe_bond(order_book_id) else "get_equity_daily_returns"
    return getattr(daily_return_data, getter)([order_book_id], dates)[order_book_id].rename("return")


def index_holding_return(order_book_id, dates):
    """The return of the index's constituents at the previous trading day's weights."""
    bond = instruments_data.maybe_bond_index(order_book_id)
    weights = getattr(index_weight_data, "get_bond_index_weight" if bond else "get_stock_index_weight")(
        order_book_id, pandas_util.shift1_by_trading_date(dates, right=False))
    if weights.empty:
        return pd.Series(0.0, index=dates, name="return")
    returns = getattr(daily_return_data, "get_bond_daily_returns" if bond else "get_equity_daily_returns")(
        weights.columns, dates)
    weights.index = dates
    return (returns * weights).sum(axis=1).rename("return")


def _weighted_members(detail, dates, member_return):
    total = pd.Series(0.0, index=dates, name="return")
    for order_book_id, share in detail.items():
        total += member_return(order_book_id, dates) * share
    return total


def benchmark_daily_return(benchmark_type, detail, dates):
    if benchmark_type == BenchmarkType.INDEX:
        return index_daily_return(detail, dates)
    if benchmark_type == BenchmarkType.CASH:
        return pd.Series(detail, index=dates, name="return", dtype=float)
    if benchmark_type == BenchmarkType.MIXED_INDEX:
        return _weighted_members(detail, dates, index_daily_return)
    raise NotImplementedError(benchmark_type)


def benchmark_holding_return(benchmark_type, detail, dates):
    if benchmark_type == BenchmarkType.INDEX:
        return index_holding_return(detail, dates)
    if benchmark_type == BenchmarkType.CASH:
        return pd.Series(detail, index=dates, name="return")
    if benchmark_type == BenchmarkType.MIXED_INDEX:
        return _weighted_members(detail, dates, index_holding_return)
    raise NotImplementedError(benchmark_type)


def _index_category(order_book_id):
    bond = instruments_data.maybe_bond_index(order_book_id)
    return AssetType.chinese(AssetType.BOND if bond else AssetType.STOCK)


def benchmark_category_panels(benchmark_type, detail, dates):
    """The benchmark's weight and holding return per asset category, every category but bonds
    present (0) whether held or not."""
    labels = pd.unique(pd.Series([AssetType.chinese(t) for t in AssetType.members() if t != AssetType.BOND]))
    weights = pd.DataFrame(0.0, index=dates, columns=labels)
    returns = weights.copy()
    if benchmark_type == BenchmarkType.INDEX:
        label = _index_category(detail)
        weights[label] = 1.0
        returns[label] = index_holding_return(detail, dates)
    elif benchmark_type == BenchmarkType.MIXED_INDEX:
        shares, weighted = {}, {}
        for order_book_id, share in detail.items():
            label = _index_category(order_book_id)
            shares[label] = shares.get(label, 0.0) + share
            weighted[label] = weighted.get(label, 0.0) + share * index_holding_return(order_book_id, dates)
        for label, share in shares.items():
            weights[label] = share
            returns[label] = weighted[label] / share if share else 0.0
    elif benchmark_type == BenchmarkType.CASH:
        weights[CASH_LABEL] = 1.0
    else:
        raise NotImplementedError(benchmark_type)
    return weights, returns


# ---------------------------------------------------------------------------------------------
# Holdings


def virtual_holdings(weights):
    """Each position moved to the next trading day with that day's return from its asset type's
    getter (0 for a type without one): "weight" and "return" on (date, order_book_id, asset_type),
    sorted. Works on the index's level codes: one table per getter, read by numpy indexing."""
    index = weights.index.remove_unused_levels()
    position_days, ids, types = index.levels
    day_codes, id_codes, type_codes = (np.asarray(codes) for codes in index.codes)
    shifted = pandas_util.shift1_by_trading_date(position_days)
    days = shifted.unique().sort_values().rename("date")
    day_codes = days.get_indexer(shifted)[day_codes]
    returns = np.zeros(len(weights))
    for asset_types, getter in RETURN_GETTERS:
        rows = np.flatnonzero(np.isin(type_codes, types.get_indexer(asset_types)))
        if not len(rows):
            continue
        used_ids, used_days = np.unique(id_codes[rows]), np.unique(day_codes[rows])
        table = getattr(daily_return_data, getter)(ids[used_ids], days[used_days])
        table_row, table_column = table.index.get_indexer(days), table.columns.get_indexer(ids)
        returns[rows] = table.to_numpy()[table_row[day_codes[rows]], table_column[id_codes[rows]]]
    moved = pd.MultiIndex(levels=[days, ids, types], codes=[day_codes, id_codes, type_codes],
                          names=["date", "order_book_id", "asset_type"], verify_integrity=False)
    return pd.DataFrame({"weight": weights.to_numpy(), "return": returns}, index=moved).sort_index()


def _sums_by_day(holdings, values):
    """Per return day (the holdings' date level), the sum of `values`; a missing value adds 0."""
    days = holdings.index.levels[0]
    sums = np.bincount(holdings.index.codes[0], weights=np.nan_to_num(values), minlength=len(days))
    return pd.Series(sums, index=days)


def _daily_return(holdings):
    """The portfolio's daily return from its virtual holdings, on every trading day from the first
    return day to the last (0 where nothing is held)."""
    days = holdings.index.levels[0]
    trading = pd.to_datetime(movarex.get_trading_dates(days[0], days[-1]))
    products = holdings["weight"].to_numpy() * holdings["return"].to_numpy()
    return _sums_by_day(holdings, products).reindex(trading).fillna(0.0)


def velmora(weights, benchmark_info, leverage_ratio):
    """The members of the performance object over `weights` (without daily returns of the
    caller's): virtual holdings, portfolio daily return, dates, de-levered weights and holding
    return, benchmark daily and holding return."""
    holdings = virtual_holdings(weights)
    daily = _daily_return(holdings)
    dates = daily.index.rename("date")
    no_leverage = holdings["weight"] / leverage_ratio.to_numpy()[holdings.index.codes[0]]
    holding = _sums_by_day(holdings, no_leverage.to_numpy() * holdings["return"].to_numpy()).reindex(dates)
    benchmark = benchmark_info["type"], benchmark_info["detail"]
    return {"holdings": holdings, "daily": daily, "dates": dates, "no_leverage": no_leverage,
            "holding": holding, "benchmark_daily": benchmark_daily_return(*benchmark, dates),
            "benchmark_holding": benchmark_holding_return(*benchmark, dates)}


def asset_type_panels(holdings, dates):
    """classify_by_asset_type of virtual holdings: weight sum and weight-averaged return per date
    and asset type (its Chinese name), on `dates`, 0 where nothing is held."""
    index = holdings.index
    labels = pd.Index([AssetType.chinese(t) for t in index.levels[2]])
    label_codes, columns = pd.factorize(labels.take(index.codes[2]))
    key = index.codes[0].astype(np.intp) * len(columns) + label_codes
    shape = (len(index.levels[0]), len(columns))
    w, r = holdings["weight"].to_numpy(), holdings["return"].to_numpy()
    weight = np.bincount(key, weights=w, minlength=shape[0] * shape[1]).reshape(shape)
    weighted = np.bincount(key, weights=np.nan_to_num(w * r), minlength=weight.size).reshape(shape)
    with np.errstate(divide="ignore", invalid="ignore"):
        ret = weighted / weight
    columns = pd.Index(columns, name="industry")

    def panel(values):
        table = pd.DataFrame(values, index=index.levels[0], columns=columns)
        return table.reindex(dates).fillna(0.0)

    return panel(weight), panel(ret)


def dastrel_analysis(daily_weights, benchmark_info, leverage_ratio=None):
    """The return decomposition of positions, as `decomposition` rows, the portfolio's daily
    return derived from its holdings."""
    holdings = virtual_holdings(daily_weights)
    if isinstance(leverage_ratio, pd.Series):  # its values move to the return days, as the weights do
        leverage_ratio = leverage_ratio.set_axis(holdings.index.levels[0])
    p = _daily_return(holdings)
    dates = p.index.rename("date")
    benchmark = benchmark_info["type"], benchmark_info["detail"]
    b = benchmark_daily_return(*benchmark, dates)
    panels = aligned_sector_panels(*asset_type_panels(holdings, dates),
                                   *benchmark_category_panels(*benchmark, dates))
    return decomposition(*panels, p, b, leverage_ratio)


def stock_industry(weights, returns, concerned, standard):
    """classify_by_industry for a stock-industry standard: each stock holding labelled with its
    industry, the labels forward-filled per stock, then one grouped sum; cash in its own column and
    every other asset type under "其他". The returns are read on the weights' rows."""
    returns = returns.reindex(weights.index)
    stock_weight, stock_return = (s.xs(AssetType.STOCK, level="asset_type") for s in (weights, returns))
    held_on, held = (stock_weight.index.get_level_values(level) for level in (0, 1))
    first, dates = concerned[0], concerned
    if not calendar_data.is_exchange_trading_date(first):
        before = calendar_data.get_exchange_previous_trading_date(first)
        dates = calendar_data.get_bank_trading_dates(before, concerned[-1])
        held_on = held_on.where(held_on != first, before)  # the first date reads its own previous day
    raw = industry_data.get_stock_industry(held.unique().tolist(), dates, standard)

    # One label per membership row: its industry's column, -1 for none; missing for a holding
    # the table has no row for, until the stock's next row.
    member = raw.to_numpy()
    column = member.argmax(axis=1)
    label = np.where(member[np.arange(len(member)), column] == 1, column, -1)
    at = raw.index.get_indexer(pd.MultiIndex.from_arrays([held_on, held]))
    label = pd.Series(np.where(at >= 0, label[at], np.nan)).groupby(stock_weight.index.codes[1]).ffill()
    labelled = (label >= 0).to_numpy()
    products = pd.DataFrame({"weight": stock_weight.to_numpy(),
                             "weighted": stock_weight.to_numpy() * stock_return.to_numpy()})[labelled]
    sums = products.groupby([stock_weight.index.get_level_values(0)[labelled],
                             label[labelled].astype(int).to_numpy()]).sum()
    industry_weights, weighted = (
        sums[name].unstack().reindex(columns=range(len(raw.columns)), fill_value=0.0)
        .set_axis(raw.columns, axis=1).reindex(concerned) for name in ("weight", "weighted"))
    industry_returns = weighted / industry_weights

    asset_types = weights.index.get_level_values("asset_type")
    if AssetType.CASH in asset_types:
        cash, cash_return = (s.xs(AssetType.CASH, level="asset_type") for s in (weights, returns))
        cash_weight = cash.groupby(level="date").sum()
        industry_weights[CASH_LABEL] = cash_weight
        industry_returns[CASH_LABEL] = (cash * cash_return).groupby(level="date").sum() / cash_weight
    if (asset_types != AssetType.STOCK).any():
        others = ~asset_types.isin([AssetType.STOCK, AssetType.CASH])
        other_weight = weights[others].groupby(level="date").sum()
        other_return = (weights[others] * returns[others]).groupby(level="date").sum() / other_weight
        if INDUSTRY_DEFAULT in industry_weights:
            merged = industry_weights[INDUSTRY_DEFAULT].add(other_weight, fill_value=0.0)
            industry_returns[INDUSTRY_DEFAULT] = (
                (industry_weights[INDUSTRY_DEFAULT] * industry_returns[INDUSTRY_DEFAULT])
                .add(other_weight * other_return, fill_value=0.0) / merged)
            industry_weights[INDUSTRY_DEFAULT] = merged
        else:
            industry_weights[INDUSTRY_DEFAULT] = other_weight
            industry_returns[INDUSTRY_DEFAULT] = other_return
    return industry_weights.sort_index().fillna(0.0), industry_returns.sort_index().fillna(0.0)


# ---------------------------------------------------------------------------------------------
# Stock factors


def _next_trading_dates(dates):
    """The exchange trading date after each date, from one read of the calendar over the dates
    (and one question for the dates after its last day)."""
    calendar = pd.DatetimeIndex(movarex.get_trading_dates(dates.min(), dates.max()))
    at = calendar.searchsorted(dates, side="right")
    beyond = at >= len(calendar)
    following = calendar[np.minimum(at, len(calendar) - 1)].to_numpy()
    following[beyond] = [pd.Timestamp(movarex.get_next_trading_date(d)).to_datetime64() for d in dates[beyond]]
    return pd.DatetimeIndex(following)


def factor_equity_daily_attribution(stock_weights, stock_returns, dates, model, industry_mapping):
    """Daily factor exposures of stock holdings: each holding takes, factor by factor, its stock's
    latest exposure reported for the trading day before its date or earlier. The exposure rows
    placed on a stocks-by-days grid by their codes, each holding reads its row off the grid, and
    the per-day sums are one sparse product of the weights with the exposure rows."""
    index = stock_weights.index.remove_unused_levels()
    held_days, held_stocks = index.levels
    day_of_holding, stock_of_holding = (np.asarray(codes, dtype=np.int64) for codes in index.codes)
    w, r = stock_weights.to_numpy(dtype=float), stock_returns.to_numpy(dtype=float)
    start = pd.Timestamp(movarex.get_previous_trading_date(dates[0]))
    end = pd.Timestamp(movarex.get_previous_trading_date(dates[-1]))
    ids = held_stocks.tolist()
    try:
        x = movarex.get_zantor(ids, start, end, model=model, industry_mapping=industry_mapping)
    except ValueError:
        x = None
    if x is None:
        raise MissingData("因子暴露度数据", ids, movarex.get_trading_dates(start, end))

    # Exposure rows on the day they serve (the trading day after the one reported for), coded.
    date_level = x.index.names.index("date")
    reported, stocks = x.index.levels[date_level], x.index.levels[1 - date_level]
    served = _next_trading_dates(pd.DatetimeIndex(reported))
    days = pd.DatetimeIndex(held_days).union(served.unique()).rename("date")
    row_day = np.append(days.get_indexer(served), -1)[x.index.codes[date_level]]
    row_stock = np.append(held_stocks.get_indexer(stocks), -1)[x.index.codes[1 - date_level]]
    n_days = len(days)
    # The exposure row of each (stock, day) on a stocks-by-days grid, and each cell's latest row.
    cell = np.full((len(held_stocks), n_days), -1, np.int64)
    listed = (row_stock >= 0) & (row_day >= 0)
    cell[row_stock[listed], row_day[listed]] = np.flatnonzero(listed)
    latest_day = np.maximum.accumulate(np.where(cell >= 0, np.arange(n_days), -1), axis=1)
    values = np.ascontiguousarray(x.to_numpy(dtype=float))
    industries = [c for c in x.columns if c not in STYLE_FACTORS and c not in COUNTRY_FACTORS]
    missing = np.isnan(values)
    if missing.any():  # a missing value takes the stock's previous value of that factor; then counts nothing
        unfilled = np.where(missing, 0.0, values)
        order = cell[cell >= 0]
        filled = values.copy()
        filled[order] = pd.DataFrame(values[order]).groupby(row_stock[order]).ffill().fillna(0.0).to_numpy()
    else:
        unfilled = filled = values

    # Each holding's latest exposure row of its stock on or before its day; whether it is its own day's.
    holding_day = days.get_indexer(held_days)[day_of_holding]
    latest = latest_day[stock_of_holding, holding_day]
    found, own = latest >= 0, latest == holding_day
    row = cell[stock_of_holding, np.maximum(latest, 0)]
    day_weight = np.bincount(holding_day[~np.isnan(w)], weights=w[~np.isnan(w)], minlength=n_days)

    def per_day(weights, rows, table):
        kept = rows & ~np.isnan(weights)
        matrix = sparse.csr_matrix((weights[kept], (holding_day[kept], row[kept])), shape=(n_days, len(table)))
        return matrix @ table

    with np.errstate(divide="ignore", invalid="ignore"):
        sums = [per_day(w, found, filled), per_day(w / day_weight[holding_day], found, filled)]
    numerator = per_day(w * r, own, unfilled)[:, x.columns.get_indexer(industries)]

    # A requested date takes the latest day on or before it; none before the first day.
    requested = pd.DatetimeIndex(dates)
    at = days.searchsorted(requested, side="right") - 1

    def on_requested(table):
        rows = np.vstack([table, np.full((1, table.shape[1]), np.nan)])[np.where(at >= 0, at, -1)]
        return pd.DataFrame(rows, index=requested, columns=x.columns)

    exposure, normalized = (on_requested(t) for t in sums)
    industry_exposure = exposure[industries]
    exact = days.get_indexer(requested)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(exact[:, None] >= 0, numerator[exact], 0.0) / industry_exposure.to_numpy()
    industry_returns = pd.DataFrame(np.where(np.isnan(ratio), 0.0, ratio), index=requested,
                                    columns=industry_exposure.columns)
    return {"exposure": exposure, "normalized_exposure": normalized, "industry_exposure": industry_exposure,
            "industry_returns": industry_returns}


def molvane_attribution(p_zantor, b_zantor, p_stock, b_stock, p_total, b_total, model="v1",
                        industry_mapping="sw2021"):
    """Factor-based attribution of return and risk, with end-of-day factor returns."""
    dates = p_zantor.index.union(b_zantor.index)
    p = p_zantor.reindex(dates).ffill().fillna(0.0)
    b = b_zantor.reindex(dates).ffill().fillna(0.0)
    p_mean, b_mean = p.mean(), b.mean()
    factor_returns = movarex.get_factor_return(dates[0], dates[-1], model=model, industry_mapping=industry_mapping)
    factor_returns = factor_returns.reindex(dates).fillna(0.0)
    p = p.reindex(columns=factor_returns.columns, fill_value=0.0)
    b = b.reindex(columns=factor_returns.columns, fill_value=0.0)
    p_stock, b_stock, p_total, b_total = (s.reindex(dates, fill_value=0.0)
                                          for s in (p_stock, b_stock, p_total, b_total))

    def terms(exposure, stock, other):
        table = exposure * factor_returns
        return table.assign(specific_return=stock - table.sum(axis=1), other=other)

    p_terms = terms(p, p_stock, p_total - p_stock)
    b_terms = terms(b, b_stock, b_total - b_stock)
    a_terms = terms(p - b, p_stock - b_stock, (p_total - p_stock) - (b_total - b_stock))

    def risk(table, against, total):
        scale = total.std()
        if scale == 0:
            return pd.Series(0.0, index=table.columns)
        return covariances_with(table, against) / scale

    p_linked = carino_against_zero(p_total).dot(p_terms)
    b_linked = carino_against_zero(b_total).dot(b_terms)
    extra = pd.Series(float("nan"), index=["specific_return", "other"])
    return {
        "portfolio_risk": covariances_with(p_terms, p_total) / p_total.std(),
        "benchmark_risk": risk(b_terms, b_stock, b_total),
        "active_risk": risk(a_terms, p_stock - b_stock, p_total - b_total),
        "portfolio_return": p_linked,
        "portfolio_exposure": pd.concat([p_mean, extra]),
        "benchmark_return": b_linked,
        "benchmark_exposure": pd.concat([b_mean, extra]),
        "active_exposure": pd.concat([p_mean - b_mean, extra]),
        "active_return": p_linked - b_linked,
    }


# ---------------------------------------------------------------------------------------------
# Bonds


def ytm_price(cash_flow, ytm, coupon_frequency):
    """Dirty price at the yield `ytm` of the payments of `cash_flow` (indexed by years to payment):
    simple interest for a single payment, else compounded yearly (no frequency) or `coupon_frequency`
    times a year; summed in payment order, as the module sums them."""
    times, amounts = cash_flow.index.tolist(), cash_flow.tolist()
    if len(amounts) == 1:
        return amounts[0] / (1 + ytm * times[0])
    if coupon_frequency is None:
        return sum(a / (1 + ytm) ** t for a, t in zip(amounts, times))
    return sum(a / (ytm / coupon_frequency + 1) ** (t * coupon_frequency) for a, t in zip(amounts, times))
