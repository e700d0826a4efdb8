"""A generated, deterministic and internally consistent market.

``build(seed=0, n_stocks=300, start="2022-01-01", end="2023-12-31", ...)`` returns a ``Market``;
``market`` is the one built with the defaults, on first use.

How the pieces hang together: stock returns are generated from a factor structure (country
"comovement" factor, style factors, SW2021 level-1 industry factors) plus noise; closes compound
those returns; factor returns of each model and industry mapping are the daily cross-sectional
least-squares fit of the stock returns on that model's exposures of the trading day before (the
exposures the positions were held with); index weights are the capitalisations of each index's
members (reselected monthly) normalised per date, and index closes compound the weighted
constituent returns. Bonds, bond indexes, curves and rates live on the bank calendar, which adds a
few weekend working days to the exchange calendar; ``n_bonds`` bonds of every structure (fixed
rate, zero coupon, amortising, reset, puttable, callable, floating) are valued from their cash
flows on moving treasury and credit curves, as ``movarex._sample_bonds`` describes.
"""
import threading

import numpy as np
import pandas as pd
from kestrum.const import AssetType, StockFactorModel
from ._sample_bonds import Curves, build_bonds
from .market import Market

TENORS = [(0, "0S"), (30, "1M"), (60, "2M"), (90, "3M"), (180, "6M"), (270, "9M"), (365, "1Y"),
          (730, "2Y"), (1095, "3Y"), (1460, "4Y"), (1825, "5Y"), (2190, "6Y"), (2555, "7Y"),
          (2920, "8Y"), (3285, "9Y"), (3650, "10Y"), (5475, "15Y"), (7300, "20Y"), (10950, "30Y"),
          (14600, "40Y"), (18250, "50Y")]

SW2021_L1 = ["农林牧渔", "基础化工", "钢铁", "有色金属", "电子", "汽车", "家用电器", "食品饮料",
             "纺织服饰", "轻工制造", "医药生物", "公用事业", "交通运输", "房地产", "商贸零售",
             "社会服务", "银行", "非银金融", "综合", "建筑材料", "建筑装饰", "电力设备", "机械设备",
             "国防军工", "计算机", "传媒", "通信", "煤炭", "石油石化", "环保", "美容护理"]
CITICS2019_L1 = ["石油石化", "煤炭", "有色金属", "电力及公用事业", "钢铁", "基础化工", "建筑", "建材",
                 "轻工制造", "机械", "电力设备及新能源", "国防军工", "汽车", "商贸零售", "消费者服务",
                 "家电", "纺织服装", "医药", "食品饮料", "农林牧渔", "银行", "非银行金融", "房地产",
                 "交通运输", "电子", "通信", "计算机", "传媒", "综合", "综合金融"]
NATION_ECON = ["制造业", "金融业", "信息传输、软件和信息技术服务业", "批发和零售业", "房地产业",
               "采矿业", "建筑业", "交通运输、仓储和邮政业"]

STYLE_V1 = ["beta", "momentum", "size", "earnings_yield", "residual_volatility", "growth",
            "book_to_price", "leverage", "liquidity", "non_linear_size"]
STYLE_V2 = STYLE_V1 + ["dividend_yield", "profitability"]

STOCK_INDEXES = [  # (id, symbol, rank from, rank to) by capitalisation
    ("000016.XSHG", "上证50样本", 0, 0.1),
    ("000300.XSHG", "沪深300样本", 0, 0.34),
    ("000905.XSHG", "中证500样本", 0.34, 0.67),
    ("000985.XSHG", "全市场样本", 0, 1.0),
]
IBOR_TERMS = [("SHIBORON", 1), ("SHIBOR1W", 7), ("SHIBOR2W", 14), ("SHIBOR1M", 30),
              ("SHIBOR3M", 90), ("SHIBOR6M", 180), ("SHIBOR9M", 270), ("SHIBOR1Y", 365)]
FUND_TYPES = ["Bond", "Stock", "Hybrid", "Money", "ShortBond", "StockIndex", "BondIndex",
              "Related", "QDII", "Other"]


def calendars(start, end, rng):
    """(exchange calendar, bank calendar): weekdays less holiday weeks; the bank calendar also
    works one weekend day next to each long holiday."""
    days = pd.date_range(start, end, freq="D")
    weekday = days.weekday < 5
    holiday = np.zeros(len(days), dtype=bool)
    makeup = np.zeros(len(days), dtype=bool)
    for year in range(days[0].year, days[-1].year + 1):
        spring = pd.Timestamp(year, 1, 20) + pd.Timedelta(days=int(rng.integers(0, 20)))
        for first, length in ((pd.Timestamp(year, 1, 1), 1), (spring, 7), (pd.Timestamp(year, 4, 4), 2),
                              (pd.Timestamp(year, 5, 1), 3), (pd.Timestamp(year, 10, 1), 7)):
            span = (days >= first) & (days < first + pd.Timedelta(days=length))
            holiday |= span
            if length >= 3:
                after = first + pd.Timedelta(days=length)
                weekend = (days >= after) & (days < after + pd.Timedelta(days=7)) & ~weekday
                if weekend.any():
                    makeup[np.flatnonzero(weekend)[0]] = True
    exchange = days[weekday & ~holiday]
    bank = days[(weekday & ~holiday) | makeup]
    return exchange, bank


def _long(wide, value_name, id_name="order_book_id"):
    """dates by ids -> long rows (id, date, value), ids major."""
    ids = np.repeat(wide.columns.to_numpy(), len(wide.index))
    dates = np.tile(wide.index.to_numpy(), len(wide.columns))
    return pd.DataFrame({id_name: ids, "date": dates, value_name: wide.to_numpy().T.ravel()})


def _gbm(rng, n_days, n, vol, drift=0.0, start=1.0):
    r = drift + vol * rng.standard_normal((n_days, n))
    return r, start * np.cumprod(1.0 + r, axis=0)


class _Tables:
    """The pieces of the market's tables, in the order the builders add them."""

    def __init__(self):
        self.pieces = {}

    def add(self, name, *frames):
        self.pieces.setdefault(name, []).extend(frames)

    def set(self, name, table):
        self.pieces[name] = table

    def tables(self):
        return {name: pd.concat(p, ignore_index=True) if isinstance(p, list) else p
                for name, p in self.pieces.items()}


def build(seed=0, n_stocks=300, start="2022-01-01", end="2023-12-31", n_hk_stocks=20,
          n_funds=20, n_bonds=40, n_convertibles=10):
    """One builder per table family. They draw from one generator in a fixed order, so a builder
    added at the end leaves the numbers of the earlier ones unchanged."""
    rng = np.random.default_rng(seed)
    exchange, bank = calendars(pd.Timestamp(start), pd.Timestamp(end), rng)
    out = _Tables()
    stocks = _stocks(out, rng, exchange, n_stocks)
    _industries(out, rng, stocks)
    _factor_model(out, stocks)
    index_close = _stock_indexes(out, stocks)
    _hk_stocks(out, rng, exchange, n_hk_stocks)
    _etfs(out, rng, exchange, index_close)
    _funds(out, rng, exchange, n_funds)
    _cash(out, exchange)
    _derivatives(out, rng, exchange, index_close)
    _convertibles(out, rng, stocks, n_convertibles)
    curves = _curves_and_rates(out, rng, bank)
    build_bonds(out, rng, bank, curves, n_bonds)
    return Market(exchange, bank, **out.tables())


class _Stocks:
    """What the stock builder generated and the later builders read."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


def _stocks(out, rng, exchange, n):
    """Stock returns from a factor structure (country, styles, SW2021 level-1 industries) plus
    noise, compounded into closes; a few stocks change industry half-way."""
    T = len(exchange)
    ids = [f"{600000 + i:06d}.XSHG" if i % 2 == 0 else f"{i:06d}.XSHE" for i in range(1, n + 1)]
    sw1 = rng.integers(0, len(SW2021_L1), n)
    ct1 = (sw1 + rng.integers(0, 2, n)) % len(CITICS2019_L1)
    changers = rng.choice(n, size=max(1, n // 50), replace=False)
    sw1_after = sw1.copy()
    sw1_after[changers] = (sw1[changers] + 1) % len(SW2021_L1)

    styles = rng.standard_normal((n, len(STYLE_V2)))
    drift = np.cumsum(0.02 * rng.standard_normal((T, n, len(STYLE_V2))), axis=0)
    exposure = styles[None, :, :] + drift  # T x N x K
    market_ret = 0.0002 + 0.012 * rng.standard_normal(T)
    style_ret = 0.002 * rng.standard_normal((T, len(STYLE_V2)))
    ind_ret = 0.006 * rng.standard_normal((T, len(SW2021_L1)))
    ind_today = np.where(np.arange(T)[:, None] >= T // 2, sw1_after[None, :], sw1[None, :])
    prev = np.r_[0, np.arange(T - 1)]  # the first day's return is zero, whatever it is fitted on
    ret = (market_ret[:, None] + np.einsum("tnk,tk->tn", exposure[prev], style_ret)
           + np.take_along_axis(ind_ret, ind_today[prev], axis=1)
           + 0.015 * rng.standard_normal((T, n)))
    ret[0] = 0.0
    base = np.exp(rng.normal(2.5, 0.8, n))
    close = base * np.cumprod(1.0 + ret, axis=0)
    shares = np.exp(rng.normal(20, 1.0, n))

    out.add("instruments", pd.DataFrame({
        "order_book_id": ids, "type": "CS", "asset_type": AssetType.STOCK,
        "symbol": [f"样本股{i:03d}" for i in range(1, n + 1)], "exchange": [s[-4:] for s in ids],
        "industry_name": [NATION_ECON[i % len(NATION_ECON)] for i in sw1],
        "listed_date": pd.Timestamp("2010-01-04"),
    }))
    out.add("prices", _long(pd.DataFrame(close, index=exchange, columns=ids), "close"))
    return _Stocks(ids=ids, dates=exchange, ret=ret, close=close, caps=close * shares, exposure=exposure,
                   sw1=sw1, sw1_after=sw1_after, ct1=ct1, ind_today=ind_today, prev=prev,
                   change_date=exchange[T // 2])


def _industries(out, rng, stocks):
    """Memberships of both standards and their second levels; the SW2021 changers move on the
    change date."""
    n = len(stocks.ids)
    for standard, labels, before, after in (("shenwan", SW2021_L1, stocks.sw1, stocks.sw1_after),
                                            ("zhongxin", CITICS2019_L1, stocks.ct1, stocks.ct1)):
        out.add("industries", pd.DataFrame({"standard": standard, "order_book_id": stocks.ids,
                                            "start_date": pd.Timestamp("2000-01-01"),
                                            "industry": np.array(labels)[before]}))
        moved = after != before
        if moved.any():
            out.add("industries", pd.DataFrame({"standard": standard,
                                                "order_book_id": np.array(stocks.ids)[moved],
                                                "start_date": stocks.change_date,
                                                "industry": np.array(labels)[after[moved]]}))
        sub = rng.integers(1, 3, n)
        out.add("industries", pd.DataFrame({
            "standard": standard + "_second", "order_book_id": stocks.ids,
            "start_date": pd.Timestamp("2000-01-01"),
            "industry": [f"{labels[b]}Ⅱ-{s}" for b, s in zip(before, sub)]}))


def _factor_model(out, stocks):
    """Exposures of both models, and factor returns fitted per day on the exposures of the day
    before."""
    T, N = stocks.ret.shape
    prev = stocks.prev
    ct_today = np.broadcast_to(stocks.ct1, (T, N))
    for model, style_names in ((StockFactorModel.V1, STYLE_V1), (StockFactorModel.V2, STYLE_V2)):
        k = len(style_names)
        x = stocks.exposure[:, :, :k]
        frame = pd.DataFrame(x.reshape(T * N, k), columns=style_names)
        frame.insert(0, "date", np.repeat(stocks.dates.to_numpy(), N))
        frame.insert(0, "order_book_id", np.tile(stocks.ids, T))
        frame.insert(0, "model", model)
        frame["comovement"] = 1.0
        out.add("factor_exposures", frame)
        for mapping, codes, labels in (("sw2021", stocks.ind_today, SW2021_L1),
                                       ("citics2019", ct_today, CITICS2019_L1)):
            dummies = np.zeros((T, N, len(labels)))
            np.put_along_axis(dummies, codes[prev, :, None], 1.0, axis=2)
            design = np.concatenate([x[prev], np.ones((T, N, 1)), dummies], axis=2)
            names = style_names + ["comovement"] + labels
            fitted = np.stack([np.linalg.lstsq(design[t], stocks.ret[t], rcond=None)[0] for t in range(T)])
            wide = pd.DataFrame(fitted, index=stocks.dates, columns=names)
            used = np.unique(codes)
            wide = wide[style_names + ["comovement"] + [labels[i] for i in used]]
            rows = _long(wide, "value", id_name="factor")
            rows.insert(0, "industry_mapping", mapping)
            rows.insert(0, "model", model)
            out.add("factor_returns", rows)


def _stock_indexes(out, stocks):
    """Capitalisation-weighted indexes of capitalisation ranks, reselected monthly; closes
    compound the weighted constituent returns. Returns the closes (dates by index)."""
    exchange, T, N = stocks.dates, len(stocks.dates), len(stocks.ids)
    month = exchange.to_period("M")
    first_of_month = np.r_[True, month[1:] != month[:-1]]
    rebalance_rows = np.maximum.accumulate(np.where(first_of_month, np.arange(T), 0))
    rank = np.argsort(np.argsort(-stocks.caps, axis=1), axis=1) / N  # 0 = largest
    closes = []
    for index_id, symbol, lo, hi in STOCK_INDEXES:
        members = (rank[rebalance_rows] >= lo) & (rank[rebalance_rows] < hi)
        w = np.where(members, stocks.caps, 0.0)
        w = w / w.sum(axis=1, keepdims=True)
        idx_ret = np.r_[0.0, (w[:-1] * stocks.ret[1:]).sum(axis=1)]
        closes.append(pd.Series(1000.0 * np.cumprod(1.0 + idx_ret), index=exchange, name=index_id))
        t, n = np.nonzero(w)
        out.add("index_weights", pd.DataFrame({"index_id": index_id, "date": exchange[t],
                                               "order_book_id": np.array(stocks.ids)[n], "weight": w[t, n]}))
        out.add("instruments", pd.DataFrame({"order_book_id": [index_id], "type": "INDX",
                                             "asset_type": AssetType.INDEX, "symbol": symbol,
                                             "index_type": "stock"}))
    index_close = pd.concat(closes, axis=1)
    out.add("prices", _long(index_close, "close"))
    return index_close


def _hk_stocks(out, rng, exchange, n):
    ids = [f"{700 + i:05d}.XHKG" for i in range(n)]
    _, close = _gbm(rng, len(exchange), n, 0.02, start=50.0)
    out.add("instruments", pd.DataFrame({"order_book_id": ids, "type": "CS", "asset_type": AssetType.HK_STOCK,
                                         "symbol": [f"港股样本{i}" for i in range(n)],
                                         "exchange": "XHKG", "industry_name": NATION_ECON[0]}))
    out.add("prices", _long(pd.DataFrame(close, index=exchange, columns=ids), "close"))


def _etfs(out, rng, exchange, index_close):
    """Two ETFs tracking their indexes closely."""
    ids = ["510300.XSHG", "510500.XSHG"]
    close = index_close[["000300.XSHG", "000905.XSHG"]].to_numpy() / 1000.0 * (
        1.0 + 0.0005 * rng.standard_normal((len(exchange), 2)))
    out.add("instruments", pd.DataFrame({"order_book_id": ids, "type": "ETF", "asset_type": AssetType.FUND,
                                         "symbol": ["沪深300ETF样本", "中证500ETF样本"],
                                         "underlying_order_book_id": ["000300.XSHG", "000905.XSHG"]}))
    out.add("prices", _long(pd.DataFrame(close, index=exchange, columns=ids), "close"))


def _funds(out, rng, exchange, n):
    """Public funds of every type, their volatility by type."""
    ids = [f"{110000 + i:06d}.OF" for i in range(n)]
    types = [FUND_TYPES[i % len(FUND_TYPES)] for i in range(n)]
    vols = np.array([0.0005 if t in ("Money",) else 0.002 if "Bond" in t else 0.012 for t in types])
    nav = np.cumprod(1.0 + 0.0001 + vols * rng.standard_normal((len(exchange), n)), axis=0)
    out.set("funds", pd.DataFrame({"order_book_id": ids, "type": types,
                                   "symbol": [f"样本基金{i}" for i in range(n)]}))
    out.add("prices", _long(pd.DataFrame(nav, index=exchange, columns=ids), "close"))


def _cash(out, exchange):
    out.add("instruments", pd.DataFrame({"order_book_id": ["CNY"], "type": "Cash", "asset_type": AssetType.CASH,
                                         "symbol": ["人民币现金"]}))
    out.add("returns", pd.DataFrame({"order_book_id": "CNY", "date": exchange, "return": 0.0}))


def _derivatives(out, rng, exchange, index_close):
    """Quarterly futures on the stock indexes and on commodities, listed half a year before
    they mature, and a call and a put on each index future IF."""
    T = len(exchange)
    quarters = pd.period_range(exchange[0], exchange[-1] + pd.offsets.QuarterEnd(2), freq="Q")
    fut_rows, fut_prices, opt_rows, opt_prices = [], [], [], []
    underlyings = [("IF", "000300.XSHG", "Index", None), ("IC", "000905.XSHG", "Index", None),
                   ("IH", "000016.XSHG", "Index", None), ("CU", None, "Commodity", "铜"),
                   ("RB", None, "Commodity", "螺纹钢"), ("T", None, "Government", "十年期国债")]
    commodity_level = {"CU": 60000.0, "RB": 4000.0, "T": 100.0}
    commodity_path = {k: v * np.cumprod(1.0 + 0.012 * rng.standard_normal(T)) for k, v in commodity_level.items()}
    for q in quarters:
        maturity = exchange[exchange.searchsorted(q.end_time.normalize() - pd.Timedelta(days=14))] \
            if q.end_time.normalize() - pd.Timedelta(days=14) <= exchange[-1] else q.end_time.normalize()
        listed = maturity - pd.Timedelta(days=180)
        live = (exchange >= listed) & (exchange <= maturity)
        if not live.any():
            continue
        code = f"{q.year % 100:02d}{q.quarter * 3:02d}"
        for product, und, kind, variety in underlyings:
            fid = f"{product}{code}"
            level = index_close[und].to_numpy() if und else commodity_path[product]
            fut = level * (1.0 + 0.002 * rng.standard_normal(T))
            row = {"order_book_id": fid, "type": "Future", "asset_type": AssetType.FUTURES,
                   "symbol": f"{product}合约{code}", "product": kind, "underlying_symbol": product,
                   "underlying_order_book_id": und, "listed_date": listed, "maturity_date": maturity}
            if variety:
                row["industry_name"] = variety
            fut_rows.append(row)
            fut_prices.append(pd.DataFrame({"order_book_id": fid, "date": exchange[live], "close": fut[live]}))
            if product == "IF":
                for cp in ("C", "P"):
                    strike = float(np.round(level[live][0] / 100.0) * 100.0)
                    oid = f"IO{code}-{cp}-{int(strike)}"
                    intrinsic = np.maximum(0.0, (fut - strike) if cp == "C" else (strike - fut))
                    premium = intrinsic + 0.03 * level * np.sqrt(
                        np.maximum((maturity - exchange).days.to_numpy(), 1) / 365.0)
                    opt_rows.append({"order_book_id": oid, "type": "option", "asset_type": AssetType.OPTION,
                                     "symbol": f"IO{code}{cp}{int(strike)}", "option_type": cp,
                                     "strike_price": strike, "underlying_order_book_id": fid,
                                     "listed_date": listed, "maturity_date": maturity})
                    opt_prices.append(pd.DataFrame({"order_book_id": oid, "date": exchange[live],
                                                    "close": premium[live]}))
    out.add("instruments", pd.DataFrame(fut_rows), pd.DataFrame(opt_rows))
    out.add("prices", *fut_prices, *opt_prices)


def _convertibles(out, rng, stocks, n):
    """Convertibles on distinct stocks, a third of them listed inside the window, each with one
    downward reset of its conversion price; closes follow conversion value with a floor."""
    exchange, T, close = stocks.dates, len(stocks.dates), stocks.close
    ids = [f"{113000 + i:06d}.XSHG" for i in range(n)]
    on_stock = rng.choice(len(stocks.ids), size=n, replace=False)
    listed_pos = np.where(np.arange(n) % 3 == 0, rng.integers(T // 4, T // 2, n), 0)
    listed = exchange[listed_pos]
    rows, cp_rows, prices = [], [], []
    for j, cb in enumerate(ids):
        s = on_stock[j]
        first_price = close[listed_pos[j], s] * 1.1
        reset_pos = min(T - 1, listed_pos[j] + T // 3)
        reset_price = first_price * 0.9
        conv = np.where(np.arange(T) >= reset_pos, reset_price, first_price)
        value = 100.0 / conv * close[:, s]
        cb_close = np.maximum(value, 95.0) * (1.0 + 0.05 + 0.01 * rng.standard_normal(T))
        live = np.arange(T) >= listed_pos[j]
        rows.append({"order_book_id": cb, "stock_code": stocks.ids[s], "par_value": 100.0,
                     "listed_date": listed[j], "symbol": f"样本转债{j}"})
        cp_rows.append({"order_book_id": cb, "info_date": listed[j] - pd.Timedelta(days=7),
                        "effective_date": listed[j], "conversion_price": first_price})
        cp_rows.append({"order_book_id": cb, "info_date": exchange[reset_pos] - pd.Timedelta(days=3),
                        "effective_date": exchange[reset_pos], "conversion_price": reset_price})
        prices.append(pd.DataFrame({"order_book_id": cb, "date": exchange[live], "close": cb_close[live]}))
    convertibles = pd.DataFrame(rows)
    out.set("convertibles", convertibles)
    out.set("conversion_prices", pd.DataFrame(cp_rows))
    out.add("instruments", convertibles.assign(type="Convertible", asset_type=AssetType.CONVERTIBLE)[
        ["order_book_id", "type", "asset_type", "symbol", "stock_code", "listed_date"]])
    out.add("prices", *prices)


def _curves_and_rates(out, rng, bank):
    """The treasury curves, the valuation curves and the interbank offered rates on the bank
    calendar; the treasury yield curve also as the table of tenor labels."""
    curves = Curves(rng, bank)
    out.set("yield_curve", pd.DataFrame(curves.ytm, index=pd.DatetimeIndex(bank, name="date"),
                                        columns=[t for _, t in TENORS]))
    for code, days in IBOR_TERMS:
        pos = np.searchsorted([d for d, _ in TENORS], days)
        series = curves.ytm[:, min(pos, len(TENORS) - 1)] + 0.003
        out.add("interbank_rates", pd.DataFrame({"code": code, "date": bank, "rate": series}))
    return curves


_default = None
_default_lock = threading.Lock()


def __getattr__(name: str) -> Market:
    # The default market is built on first use, not on import: most callers build their own.
    global _default
    if name != "market":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    with _default_lock:
        if _default is None:
            _default = build()
    return _default


if __name__ == "__main__":
    print(build())
