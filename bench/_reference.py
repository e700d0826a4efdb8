"""Pieces of the pandas reference computations that several benchmarks share."""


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


def factor_equity_daily_attribution(stock_weights, stock_returns, dates, model, industry_mapping):
    """Daily factor exposures of stock holdings: each holding takes its stock's latest exposure
    reported for the trading day before its date or earlier."""
    import movarex
    import pandas as pd
    from kestrum.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS

    w = stock_weights.copy()
    w.index = w.index.remove_unused_levels().set_names(["date", "order_book_id"])
    r = pd.Series(stock_returns.to_numpy(), index=w.index)
    start = pd.Timestamp(movarex.get_previous_trading_date(dates[0]))
    end = pd.Timestamp(movarex.get_previous_trading_date(dates[-1]))
    ids = w.index.levels[1].tolist()
    x = movarex.get_zantor(ids, start, end, model=model, industry_mapping=industry_mapping)
    x = x.reorder_levels(["date", "order_book_id"])
    reported = x.index.get_level_values("date")
    next_day = {d: pd.Timestamp(movarex.get_next_trading_date(d)) for d in reported.unique().sort_values()}
    x.index = pd.MultiIndex.from_arrays([reported.map(next_day), x.index.get_level_values("order_book_id")],
                                        names=["date", "order_book_id"])
    normalized_weight = w / w.groupby(level="date").transform("sum")
    # The union is sorted by (date, stock), so each stock's rows are filled in date order.
    filled = x.reindex(x.index.union(w.index)).groupby(level="order_book_id").ffill()
    total = filled.index.get_level_values("date").unique().union(pd.DatetimeIndex(dates))

    def per_date(weights):
        sums = filled.mul(weights, axis=0).groupby(level="date").sum()
        return sums.reindex(total).ffill().reindex(dates)

    exposure, normalized = per_date(w), per_date(normalized_weight)
    industries = [c for c in x.columns if c not in STYLE_FACTORS and c not in COUNTRY_FACTORS]
    numerator = x[industries].mul(w * r, axis=0).groupby(level="date").sum()
    industry_exposure = exposure[industries]
    industry_returns = (numerator / industry_exposure).reindex(dates).fillna(0.0)
    return {"exposure": exposure, "normalized_exposure": normalized, "industry_exposure": industry_exposure,
            "industry_returns": industry_returns}


def linking_against_zero(returns):
    """Logarithmic linking coefficients of a return series against a zero benchmark."""
    import numpy as np

    growth = (1 + returns).prod()
    scale = (growth - 1) / np.log(growth) if growth != 1 else 1.0
    return scale * (np.log1p(returns) / returns).where(returns != 0, 1.0)


def molvane_attribution(p_zantor, b_zantor, p_stock, b_stock, p_total, b_total, model="v1",
                        industry_mapping="sw2021"):
    """Factor-based attribution of return and risk, with end-of-day factor returns."""
    import movarex
    import pandas as pd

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
        return table.apply(lambda c: c.cov(against)) / scale

    p_linked = linking_against_zero(p_total).dot(p_terms)
    b_linked = linking_against_zero(b_total).dot(b_terms)
    extra = pd.Series(float("nan"), index=["specific_return", "other"])
    return {
        "portfolio_risk": p_terms.apply(lambda c: c.cov(p_total)) / p_total.std(),
        "benchmark_risk": risk(b_terms, b_stock, b_total),
        "active_risk": risk(a_terms, p_stock - b_stock, p_total - b_total),
        "portfolio_return": p_linked,
        "portfolio_exposure": pd.concat([p_mean, extra]),
        "benchmark_return": b_linked,
        "benchmark_exposure": pd.concat([b_mean, extra]),
        "active_exposure": pd.concat([p_mean - b_mean, extra]),
        "active_return": p_linked - b_linked,
    }
