"""The bond side of the sample market.

How its numbers hang together:

- Treasury spot rates at the key tenors (0.25 ... 30 years) move day by day by a shift and a
  twist. The treasury yield-to-maturity curve is the spot curve read linearly between its key
  tenors (flat beyond them) less a small fixed wedge, so both curves move together.
- Each valuation curve is the treasury yield curve plus a credit spread of its sector and rating,
  which moves day by day; the treasury bonds are valued on the treasury curve itself.
- A bond's yield is its valuation curve, read linearly at its remaining term, plus its own small
  spread. Its dirty price is its remaining cash flows (payments strictly after the day, times to
  payment in days over the days of the payment's year) discounted at that yield: simple interest
  for a last payment, else compounding at the coupon frequency, or yearly for a bond whose term is
  no whole number of half-years. Accrued interest runs through the coupon period, the day itself
  included; clean = dirty - accrued. Modified duration and effective convexity are the first and
  second derivatives of that price in the yield; a key-rate duration is the modified duration times
  the move of the yield when that key spot rate moves.
- Cash flows follow the coupon dates counted in whole months from the value date, coupons on the
  principal outstanding in the period; amortising bonds repay their face on coupon dates; a bond
  with a put or call is valued to its next exercise date ("short") and to maturity ("long").
- Bond returns are the dirty price plus the cash paid since the day before, over that day's dirty
  price; bond indexes weight their members by market value and compound the weighted returns.
"""
import numpy as np
import pandas as pd
from scipy.signal import lfilter

from kestrum.const import AssetType
from .bond import KEY_RATE_TENORS

TREASURY = "中债国债收益率曲线"
KRD_COLUMNS = list(KEY_RATE_TENORS)
KEY_TENORS = np.array(list(KEY_RATE_TENORS.values()))
CURVE_LABELS = ["0S", "1M", "2M", "3M", "6M", "9M", "1Y", "2Y", "3Y", "4Y", "5Y", "6Y", "7Y", "8Y", "9Y",
                "10Y", "15Y", "20Y", "30Y", "40Y", "50Y"]
CURVE_YEARS = np.array([int(t[:-1]) / (12.0 if t[-1] == "M" else 1.0) if t != "0S" else 0.0
                        for t in CURVE_LABELS])
VALUATION_POINTS = 19  # valuation curves stop at 30 years
PAR = 100.0


def _shape(years):
    """0 at the short end rising towards 1 at the long end: the loading of the twist."""
    x = np.maximum(np.asarray(years, dtype=float), 1e-9) / 2.5
    return 1.0 - (1.0 - np.exp(-x)) / x


def spot_weights(years):
    """Weights of the key spot rates in the spot curve read linearly at `years` (flat beyond the
    first and last key tenor): one row per year, one column per key tenor."""
    t = np.clip(np.asarray(years, dtype=float), KEY_TENORS[0], KEY_TENORS[-1])
    i = np.clip(np.searchsorted(KEY_TENORS, t, side="right") - 1, 0, len(KEY_TENORS) - 2)
    lam = (t - KEY_TENORS[i]) / (KEY_TENORS[i + 1] - KEY_TENORS[i])
    weights = np.zeros((len(t), len(KEY_TENORS)))
    rows = np.arange(len(t))
    weights[rows, i] = 1.0 - lam
    weights[rows, i + 1] += lam
    return weights


_YTM_WEIGHTS = spot_weights(CURVE_YEARS)
_WEDGE = 0.0008 * _shape(CURVE_YEARS)


def treasury_ytm_from_spot(spot):
    """Treasury yields to maturity at ``CURVE_YEARS`` from spot rates at ``KEY_TENORS`` (one row
    per day)."""
    return np.asarray(spot) @ _YTM_WEIGHTS.T - _WEDGE


def treasury_curves(rng, n_days):
    """(spot rates at the key tenors, yields to maturity at ``CURVE_YEARS``), one row per day."""
    shift = 0.019 + lfilter([1.0], [1.0, -0.995], 0.0002 * rng.standard_normal(n_days))
    twist = 0.011 + lfilter([1.0], [1.0, -0.995], 0.00012 * rng.standard_normal(n_days))
    hump = 0.0015 * np.exp(-((KEY_TENORS - 4.0) / 3.0) ** 2)
    spot = shift[:, None] + twist[:, None] * _shape(KEY_TENORS)[None, :] + hump[None, :]
    return spot, treasury_ytm_from_spot(spot)


# dates as whole days since the epoch -----------------------------------------------------------
def _days(values):
    return pd.DatetimeIndex(values).to_numpy().astype("datetime64[D]").astype(np.int64)


def _stamps(days):
    return pd.DatetimeIndex(np.asarray(days, dtype="datetime64[D]").astype("datetime64[ns]"))


def add_months(days, months):
    """Calendar-month addition: the day of the month kept, or the month's last day."""
    d = np.asarray(days).astype("datetime64[D]")
    m = d.astype("datetime64[M]")
    day = (d - m.astype("datetime64[D]")).astype(np.int64)
    target = m + np.asarray(months)
    last = ((target + 1).astype("datetime64[D]") - target.astype("datetime64[D]")).astype(np.int64) - 1
    return (target.astype("datetime64[D]") + np.minimum(day, last)).astype(np.int64)


def _year_days(days):
    year = np.asarray(days).astype("datetime64[D]").astype("datetime64[Y]").astype(np.int64) + 1970
    leap = (year % 4 == 0) & ((year % 100 != 0) | (year % 400 == 0))
    return np.where(leap, 366.0, 365.0)


# the universe ----------------------------------------------------------------------------------
# One structure per bond, in this cycle; the plain fixed-rate bonds draw their sector.
STRUCTURES = ["fixed", "fixed", "fixed", "discount", "fixed", "amortising", "fixed", "put", "fixed", "fixed",
              "fixed", "zero", "reset", "call", "fixed", "floating", "irregular", "extended", "fixed", "fixed"]
FIXED_SECTORS = [("政府债券", "国债"), ("政府债券", "地方政府债"), ("金融债", "政策性银行普通金融债"),
                 ("金融债", "政策性银行次级金融债"), ("城投债", "城投企业债"), ("产业债", "中期票据"),
                 ("产业债", "公司债")]
FIXED_SHARES = [0.2, 0.12, 0.2, 0.06, 0.2, 0.12, 0.1]
RATINGS = [None, "AAA", "AA+", "AA", "AA(2)", "AA-"]
_DOWNGRADE = {"AAA": "AA+", "AA+": "AA", "AA": "AA-", "AA(2)": "AA-"}
_RATING_SHARES = {"城投债": (["AAA", "AA+", "AA", "AA(2)"], [0.3, 0.35, 0.2, 0.15]),
                  "产业债": (["AAA", "AA+", "AA", "AA-"], [0.4, 0.3, 0.2, 0.1]),
                  "商业银行次级债券": (["AAA", "AA+"], [0.6, 0.4])}
# (curve name, credit spread at the short end)
CURVES = [(TREASURY, 0.0), ("中债地方政府债收益率曲线", 0.0025), ("中债政策性金融债收益率曲线", 0.0012),
          ("中债商业银行二级资本债收益率曲线(AAA)", 0.006), ("中债商业银行二级资本债收益率曲线(AA+)", 0.008),
          ("中债商业银行二级资本债收益率曲线(AA)", 0.011),
          ("中债城投债收益率曲线(AAA)", 0.005), ("中债城投债收益率曲线(AA+)", 0.007),
          ("中债城投债收益率曲线(AA)", 0.010), ("中债城投债收益率曲线(AA(2))", 0.013),
          ("中债城投债收益率曲线(AA-)", 0.018), ("中债企业债收益率曲线(AAA)", 0.006),
          ("中债企业债收益率曲线(AA+)", 0.009), ("中债企业债收益率曲线(AA)", 0.013),
          ("中债企业债收益率曲线(AA-)", 0.02)]
_CURVE_INDEX = {name: i for i, (name, _) in enumerate(CURVES)}
_SHORT_NAMES = {"国债": "国债", "地方政府债": "地债", "政策性银行普通金融债": "国开", "政策性银行次级金融债": "农发次",
                "商业银行次级债券": "银行二级", "城投企业债": "城投", "城投公司债": "城投", "中期票据": "MTN",
                "公司债": "公司"}
BOND_INDEXES = [("CB0001.INDX", "样本债券综合指数", None),
                ("CB0002.INDX", "样本利率债指数", ("政府债券", "金融债")),
                ("CB0003.INDX", "样本信用债指数", ("城投债", "产业债"))]


def _curve_name(sector1, sector2, rating):
    if sector2 == "国债":
        return TREASURY
    if sector2 == "地方政府债":
        return "中债地方政府债收益率曲线"
    if sector2.startswith("政策性"):
        return "中债政策性金融债收益率曲线"
    if sector2 == "商业银行次级债券":
        return f"中债商业银行二级资本债收益率曲线({rating})"
    if sector1 == "城投债":
        return f"中债城投债收益率曲线({rating})"
    return f"中债企业债收益率曲线({rating})"


def _terms(structure, sector2, rng):
    """(term in years, coupon frequency) of one bond."""
    if structure == "discount":
        return float(rng.choice([0.25, 0.5, 1.0])), 0
    if structure == "zero":
        return float(rng.integers(1, 4)), 0
    fixed = {"amortising": 7.0, "put": 5.0, "reset": 5.0, "call": 10.0, "floating": 5.0, "irregular": 2.75,
             "extended": 6.0}
    if structure in fixed:
        return fixed[structure], 1
    if sector2 == "国债":
        term = float(rng.choice([1, 2, 3, 5, 7, 10, 30]))
        return term, 2 if term >= 7 else 1
    if sector2 == "地方政府债":
        term = float(rng.choice([3, 5, 7, 10, 15, 20, 30]))
        return term, 2 if term >= 7 else 1
    if sector2.startswith("政策性"):
        return float(rng.choice([1, 2, 3, 5, 7, 10])), 1
    return float(rng.choice([2, 3, 5, 7])), 1


class _Universe:
    """The static terms of every bond, one array entry per bond."""

    def __init__(self, rng, n, first_day, last_day):
        window = (last_day - first_day) / 365.25
        self.ids = [f"{200200 + i:06d}.IB" for i in range(n)]
        self.structure = [STRUCTURES[i % len(STRUCTURES)] for i in range(n)]
        fixed_pick = rng.choice(len(FIXED_SECTORS), size=n, p=FIXED_SHARES)
        sectors = {"discount": ("政府债券", "国债"), "zero": ("金融债", "政策性银行普通金融债"),
                   "amortising": ("城投债", "城投企业债"), "put": ("产业债", "中期票据"), "reset": ("城投债", "城投公司债"),
                   "call": ("金融债", "商业银行次级债券"), "floating": ("金融债", "政策性银行普通金融债"),
                   "irregular": ("产业债", "公司债"), "extended": ("城投债", "城投企业债")}
        self.sector = [sectors.get(s, FIXED_SECTORS[fixed_pick[i]]) for i, s in enumerate(self.structure)]
        terms = [_terms(s, sec[1], rng) for s, sec in zip(self.structure, self.sector)]
        self.term = np.array([t for t, _ in terms])
        self.frequency = np.array([f for _, f in terms])
        self.rating = []
        for s1, s2 in self.sector:
            key = s2 if s2 == "商业银行次级债券" else s1
            if key in _RATING_SHARES:
                labels, p = _RATING_SHARES[key]
                self.rating.append(str(rng.choice(labels, p=p)))
            else:
                self.rating.append(None if s2 == "国债" else "AAA")
        # Some credit bonds are downgraded one notch on a day of the window.
        credit = np.array([s1 in ("城投债", "产业债") or s2 == "商业银行次级债券" for s1, s2 in self.sector])
        self.downgraded = credit & (rng.random(n) < 0.06)
        self.downgrade_at = rng.uniform(0.2, 0.9, n)  # fraction of the window
        # Age on the first day: negative for bonds issued inside the window.
        age = -0.3 * window + rng.random(n) * (self.term + 0.3 * window)
        age = np.where(np.array([s == "reset" for s in self.structure]), 3.0 - 0.6 * window, age)
        call = np.array([s == "call" for s in self.structure])
        age = np.where(call, rng.uniform(0.0, max(0.1, 5.0 - window - 0.1), n), age)
        age = np.minimum(age, self.term - 0.03)
        self.value_day = first_day - np.round(age * 365.25).astype(np.int64)
        self.own_spread = np.where(credit, 0.0004, 0.00007) * rng.standard_normal(n)
        self.amount = np.exp(rng.normal(3.0, 0.7, n))
        self.coupon_noise = 0.002 * rng.standard_normal(n)
        self.margin = 0.004 + 0.002 * rng.random(n)  # of the floating-rate bonds
        self.adjust = rng.choice([-0.005, 0.005], size=n)  # of the reset bonds
        self.zero_method = np.where(rng.random(n) < 0.5, "fixed_rate", "zero_coupon")
        self.extra_sector = np.zeros(n, dtype=bool)
        urban = [i for i, s in enumerate(self.sector) if s[0] == "城投债"]
        if urban:
            self.extra_sector[urban[0]] = True

    def __len__(self):
        return len(self.ids)


# schedules -------------------------------------------------------------------------------------
class _Schedule:
    """Periods of one bond's payments: start and end (payment) days, coupon, principal repaid
    and principal outstanding during the period."""

    def __init__(self, start, end, coupon, principal, outstanding):
        self.start, self.end = np.asarray(start, np.int64), np.asarray(end, np.int64)
        self.coupon, self.principal = np.asarray(coupon, float), np.asarray(principal, float)
        self.outstanding = np.asarray(outstanding, float)

    def truncated(self, k):
        """Redeemed in full at the end of period k (an exercised put or call)."""
        principal = self.principal[:k + 1].copy()
        principal[-1] = self.outstanding[k]
        return _Schedule(self.start[:k + 1], self.end[:k + 1], self.coupon[:k + 1], principal,
                         self.outstanding[:k + 1])


def _periods(value_day, months_total, interval):
    """(start days, end days, share of a full period) from the value date: whole periods of
    `interval` months, a shorter last one when the term is no whole number of periods."""
    if interval is None:
        end = add_months(value_day, months_total)
        return np.array([value_day]), np.array([end]), np.array([1.0])
    n_full, stub = divmod(months_total, interval)
    months = list(interval * np.arange(1, n_full + 1)) + ([months_total] if stub else [])
    ends = add_months(np.full(len(months), value_day), np.array(months))
    starts = np.r_[value_day, ends[:-1]]
    share = np.ones(len(ends))
    if stub:
        share[-1] = stub / interval
    return starts, ends, share


def _schedule(starts, ends, share, rates, frequency, ratios=None):
    """Coupons on the principal outstanding; `ratios` of par repaid at the period ends (the last
    period repays what is left)."""
    repaid = np.zeros(len(ends)) if ratios is None else np.asarray(ratios, float) * PAR
    outstanding = PAR - np.r_[0.0, np.cumsum(repaid)[:-1]]
    principal = repaid.copy()
    principal[-1] = outstanding[-1]
    if frequency == 0:
        coupon = PAR * np.nan_to_num(rates) * (ends - starts) / 365.0
    else:
        coupon = outstanding * rates / frequency * share
    return _Schedule(starts, ends, coupon, principal, outstanding)


class _Regime:
    """A schedule that values the bond on the days from `first` until before `until`."""

    def __init__(self, bond, schedule, first, until, frequency):
        self.bond, self.schedule, self.first, self.until, self.frequency = bond, schedule, first, until, frequency


class _Terms:
    """What the per-bond construction gives: basic information, regimes and provider tables."""

    def __init__(self):
        self.info, self.short, self.long, self.initial, self.expected = [], [], [], [], []
        self.adjustments, self.prepayments, self.options = [], [], []
        self.paid = []  # the payments the bond makes, whatever its valuation assumes


def _fixing(curves, day):
    """The one-year treasury yield of the bank day on or before `day` (the first one before)."""
    pos = np.clip(np.searchsorted(curves.days, day, side="right") - 1, 0, len(curves.days) - 1)
    return float(curves.ytm[pos, list(CURVE_LABELS).index("1Y")])


def _bond_terms(u, curves):
    out = _Terms()
    never = np.iinfo(np.int64).max
    for b in range(len(u)):
        structure, (sector1, sector2) = u.structure[b], u.sector[b]
        term, f = u.term[b], int(u.frequency[b])
        value = int(u.value_day[b])
        months = int(round(term * 12))
        interval = None if f == 0 else 12 // f
        starts, ends, share = _periods(value, months, interval)
        maturity = int(ends[-1])
        # the coupon at issue: the valuation curve of the first day at the term, rounded
        c = _CURVE_INDEX[_curve_name(sector1, sector2, u.rating[b])]
        issue_yield = np.interp(term, CURVE_YEARS[:VALUATION_POINTS], curves.valuation[c, 0])
        rate = round(max(0.005, issue_yield + u.own_spread[b] + u.coupon_noise[b]), 4)
        if structure == "discount":
            rate = np.nan
        compounding = f if (f and months % 6 == 0) else 1
        rates = np.full(len(ends), rate)
        ratios = None
        exec_period = None
        initial_end = maturity
        method = "fixed_rate"
        if structure in ("discount", "zero"):
            method = "zero_coupon" if structure == "discount" else str(u.zero_method[b])
        if structure == "amortising":
            ratios = np.zeros(len(ends))
            ratios[2:] = 0.2
            out.prepayments.append(pd.DataFrame({"order_book_id": u.ids[b], "date": _stamps(ends[2:]),
                                                 "pay_type": "面值还本", "prepay_ratio": 0.2}))
        if structure in ("put", "reset", "call"):
            exec_period = (3 if structure != "call" else 5) * (12 // interval) - 1
            clause = "赎回" if structure == "call" else "回售"
            exec_day = int(ends[exec_period])
            rows = [{"order_book_id": u.ids[b], "clause_type": clause, "exec_date": exec_day}]
            if structure != "call":
                rows.append({"order_book_id": u.ids[b], "clause_type": "调整票面利率", "exec_date": exec_day})
            out.options.append(pd.DataFrame(rows))
        if structure == "floating":
            method = "floating_rate"
            fixings = np.array([_fixing(curves, s) for s in starts]) + u.margin[b]
            rate = round(float(fixings[0]), 4)
            fixings = np.round(fixings, 4)
            rates = fixings
        if structure == "extended":
            initial_end = int(add_months(value, months - 12))
        info = {"order_book_id": u.ids[b], "sector1": sector1, "sector2": sector2, "coupon_frequency": f,
                "coupon_rate": rate, "coupon_method": method, "value_date": value, "maturity_date": maturity,
                "maturity_year": term, "initial_maturity_date": initial_end, "par_value": PAR}
        out.info.append(info)

        # initial cash flow: as issued, without later resets, options or extensions
        if structure == "extended":
            i_starts, i_ends, i_share = _periods(value, months - 12, interval)
            initial = _schedule(i_starts, i_ends, i_share, np.full(len(i_ends), rate), f)
        else:
            initial = _schedule(starts, ends, share, np.full(len(ends), rate), f, ratios)
        out.initial.append((b, initial))

        actual = _schedule(starts, ends, share, rates, f, ratios)
        mine = []
        if structure == "floating":
            # each fixing is published on its period's first day; until the next one the
            # remaining coupons are taken at the latest fixing
            adjustments = []
            for k in range(len(ends)):
                if k and starts[k] > curves.days[-1]:
                    break
                known = np.r_[fixings[:k], np.full(len(ends) - k, fixings[k])]
                first = -never if k == 0 else int(starts[k])
                until = int(ends[k])
                mine.append(_Regime(b, _schedule(starts, ends, share, known, f), first, until, compounding))
                adjustments.append({"order_book_id": u.ids[b], "date": int(starts[k]),
                                    "publish_date": int(starts[k]), "coupon_rate": fixings[k]})
                actual = _schedule(starts, ends, share, known, f)
            out.adjustments.append(pd.DataFrame(adjustments))
        elif exec_period is None:
            mine.append(_Regime(b, actual, -never, never, compounding))
        else:
            exec_day = int(ends[exec_period])
            before = actual.truncated(exec_period)
            if structure == "reset":
                publish = exec_day - 20
                new_rates = np.r_[rates[:exec_period + 1], np.full(len(ends) - exec_period - 1, rate + u.adjust[b])]
                actual = _schedule(starts, ends, share, new_rates, f)
                long_before = _schedule(starts, ends, share, rates, f)
                out.long.append(_Regime(b, long_before, -never, publish, compounding))
                out.long.append(_Regime(b, actual, publish, exec_day, compounding))
                out.adjustments.append(pd.DataFrame({
                    "order_book_id": u.ids[b], "date": [value, exec_day], "publish_date": [value - 7, publish],
                    "coupon_rate": [rate, rate + u.adjust[b]]}))
            else:
                out.long.append(_Regime(b, actual, -never, exec_day, compounding))
            mine.append(_Regime(b, before, -never, exec_day, compounding))
            mine.append(_Regime(b, actual, exec_day, never, compounding))
            if structure == "call":  # called on its date, after the window
                actual = before
        out.short.extend(mine)
        # expected: the schedule valued on the market's last day (or on the bond's last one)
        out.expected.append((b, [r for r in mine if r.first <= max(curves.days[-1], value)][-1].schedule))
        out.paid.append((b, actual))
    return out


# valuation -------------------------------------------------------------------------------------
class Curves:
    """Treasury and valuation curves of the bank days."""

    def __init__(self, rng, bank):
        B = len(bank)
        self.days = _days(bank)
        self.spot, self.ytm = treasury_curves(rng, B)
        common = lfilter([1.0], [1.0, -0.99], 0.00004 * rng.standard_normal(B))
        idio = lfilter([1.0], [1.0, -0.99], 0.000025 * rng.standard_normal((B, len(CURVES))), axis=0)
        base = np.array([s for _, s in CURVES])
        level = base[None, :] + (base[None, :] / 0.01) * common[:, None] + np.where(base > 0, 1.0, 0.0) * idio
        term = 0.6 + 0.5 * _shape(CURVE_YEARS[:VALUATION_POINTS])
        # curve x day x tenor; the treasury curve carries no spread
        self.valuation = self.ytm[None, :, :VALUATION_POINTS] + level.T[:, :, None] * term[None, None, :]


def _price(amounts, times, ytm, frequency, simple):
    """Price, first and second derivative in the yield, per row (payments in the columns)."""
    y, f = ytm[:, None], frequency[:, None]
    base = 1.0 + y / f
    ft = f * times
    price = (amounts * base ** -ft).sum(axis=1)
    d1 = (-amounts * times * base ** (-ft - 1.0)).sum(axis=1)
    d2 = (amounts * times * (times + 1.0 / f) * base ** (-ft - 2.0)).sum(axis=1)
    q = 1.0 + y * times
    s_price = (amounts / q).sum(axis=1)
    s_d1 = (-amounts * times / q ** 2).sum(axis=1)
    s_d2 = (2.0 * amounts * times ** 2 / q ** 3).sum(axis=1)
    return (np.where(simple, s_price, price), np.where(simple, s_d1, d1), np.where(simple, s_d2, d2))


class _Flat:
    """The regimes' schedules laid end to end, for gathering by pair."""

    def __init__(self, regimes):
        sizes = np.array([len(r.schedule.end) for r in regimes], dtype=np.int64)
        self.size = sizes
        self.offset = np.r_[0, np.cumsum(sizes)[:-1]]

        def cat(attr):
            return np.concatenate([getattr(r.schedule, attr) for r in regimes]) if regimes else np.zeros(0)
        self.start, self.end = cat("start").astype(np.int64), cat("end").astype(np.int64)
        self.coupon, self.principal, self.outstanding = cat("coupon"), cat("principal"), cat("outstanding")
        self.year_days = _year_days(self.end)
        self.bond = np.array([r.bond for r in regimes], dtype=np.int64)
        self.frequency = np.array([r.frequency for r in regimes], dtype=float)
        self.last = np.array([r.schedule.end[-1] for r in regimes], dtype=np.int64)
        self.first = np.array([r.first for r in regimes], dtype=np.int64)
        self.until = np.array([r.until for r in regimes], dtype=np.int64)


def _pairs(flat, value_day, days):
    """(regime, day position) of every day a regime values its bond."""
    lo = np.searchsorted(days, np.maximum(flat.first, value_day[flat.bond]), side="left")
    hi = np.searchsorted(days, np.minimum(flat.until, flat.last), side="left")
    count = np.maximum(hi - lo, 0)
    regime = np.repeat(np.arange(len(count)), count)
    day = np.arange(count.sum()) - np.repeat(np.cumsum(count) - count, count) + np.repeat(lo, count)
    return regime, day


def _value(flat, regime, day, days, curve_of, spread_of, curves, chunk=20000):
    """Every valued (regime, day): yield, dirty price, accrued interest, outstanding principal,
    time to maturity, modified duration, effective convexity and the yield's move per key spot
    rate."""
    n = len(regime)
    d = days[day]
    ttm = (flat.last[regime] - d) / 365.0
    b = flat.bond[regime]
    c = curve_of[b, day]
    grid = CURVE_YEARS[:VALUATION_POINTS]
    i0 = np.clip(np.searchsorted(grid, ttm, side="right") - 1, 0, VALUATION_POINTS - 2)
    lam = (ttm - grid[i0]) / (grid[i0 + 1] - grid[i0])
    v = curves.valuation[c, day, i0] * (1.0 - lam) + curves.valuation[c, day, i0 + 1] * lam
    ytm = v + spread_of[b, day]
    per_key = _YTM_WEIGHTS[i0] * (1.0 - lam)[:, None] + _YTM_WEIGHTS[i0 + 1] * lam[:, None]

    price, d1, d2 = np.empty(n), np.empty(n), np.empty(n)
    accrued, daily, outstanding = np.empty(n), np.empty(n), np.empty(n)
    order = np.argsort(flat.size[regime], kind="stable")
    for lo in range(0, n, chunk):
        rows = order[lo:lo + chunk]
        r = regime[rows]
        width = int(flat.size[r].max())
        k = np.arange(width)[None, :]
        valid = k < flat.size[r][:, None]
        idx = np.where(valid, flat.offset[r][:, None] + k, 0)
        ends = flat.end[idx]
        ahead = valid & (ends > d[rows][:, None])
        times = np.where(ahead, (ends - d[rows][:, None]) / flat.year_days[idx], 0.0)
        amounts = np.where(ahead, flat.coupon[idx] + flat.principal[idx], 0.0)
        left = ahead.sum(axis=1)
        price[rows], d1[rows], d2[rows] = _price(amounts, times, ytm[rows], flat.frequency[r], left == 1)
        current = flat.offset[r] + flat.size[r] - left  # the period the day lies in
        length = (flat.end[current] - flat.start[current]).astype(float)
        daily[rows] = flat.coupon[current] / length
        accrued[rows] = daily[rows] * (d[rows] - flat.start[current] + 1)
        outstanding[rows] = flat.outstanding[current]
    return {"ytm": ytm, "dirty": price, "accrued": accrued, "daily": daily, "outstanding": outstanding,
            "ttm": ttm, "duration": -d1 / price, "convexity": d2 / price, "per_key": per_key, "curve": c}


# tables ----------------------------------------------------------------------------------------
def _cash_flow_rows(ids, schedules, kind):
    frames = []
    for b, s in schedules:
        frames.append(pd.DataFrame({"order_book_id": ids[b], "cash_flow_type": kind, "date": _stamps(s.end),
                                    "interest_payment": s.coupon, "principal_payment": s.principal,
                                    "total_payment": s.coupon + s.principal}))
    return frames


def _valuation_rows(u, flat, regime, day, bank, value, rating_of, kind):
    b = flat.bond[regime]
    rating = np.array(RATINGS, dtype=object)[rating_of[b, day]]
    names = np.array([name for name, _ in CURVES], dtype=object)
    return pd.DataFrame({
        "order_book_id": np.array(u.ids, dtype=object)[b], "date": bank[day], "valuation_type": kind,
        "accrued_interest_intraday": value["accrued"] - value["daily"], "accrued_interest_eod": value["accrued"],
        "residual_principal": value["outstanding"], "dirty_price_eod": value["dirty"],
        "clean_price": value["dirty"] - value["accrued"], "ytm": value["ytm"], "time_to_maturity": value["ttm"],
        "period_of_repayment": value["ttm"], "modified_duration": value["duration"],
        "curve_name": names[value["curve"]], "implied_credit_rate": rating})


def build_bonds(out, rng, bank, curves, n):
    """Adds the bond tables to `out` (see ``movarex.sample``): basic information, sectors,
    valuations, exposures, valuation curves, cash flows, clauses, coupon changes, repayments,
    bond prices and returns, bond indexes with their weights and valuations."""
    days, B = curves.days, len(bank)
    u = _Universe(rng, n, int(days[0]), int(days[-1]))
    # daily credit state: rating, valuation curve and own spread of every bond
    down_day = np.where(u.downgraded, (u.downgrade_at * (B - 1)).astype(int), B)
    before = np.array([RATINGS.index(r) for r in u.rating])
    after = np.where(u.downgraded, [RATINGS.index(_DOWNGRADE.get(r, r)) if r else 0 for r in u.rating], before)
    rating_of = np.where(np.arange(B)[None, :] >= down_day[:, None], after[:, None], before[:, None])
    curve_before = np.array([_CURVE_INDEX[_curve_name(s1, s2, RATINGS[r])] for (s1, s2), r in zip(u.sector, before)])
    curve_after = np.array([_CURVE_INDEX[_curve_name(s1, s2, RATINGS[r])] for (s1, s2), r in zip(u.sector, after)])
    curve_of = np.where(np.arange(B)[None, :] >= down_day[:, None], curve_after[:, None], curve_before[:, None])
    spread_of = u.own_spread[:, None] + lfilter([1.0], [1.0, -0.97], 0.00002 * rng.standard_normal((n, B)), axis=1)

    terms = _bond_terms(u, curves)
    short = _Flat(terms.short)
    s_regime, s_day = _pairs(short, u.value_day, days)
    s_value = _value(short, s_regime, s_day, days, curve_of, spread_of, curves)
    long = _Flat(terms.long)
    l_regime, l_day = _pairs(long, u.value_day, days)
    l_value = _value(long, l_regime, l_day, days, curve_of, spread_of, curves)

    info = pd.DataFrame(terms.info)
    for col in ("value_date", "maturity_date", "initial_maturity_date"):
        info[col] = _stamps(info[col].to_numpy())
    symbols = [f"{str(pd.Timestamp(v).year)[2:]}{_SHORT_NAMES[s2]}{i % 100:02d}"
               for i, (v, (_, s2)) in enumerate(zip(info["value_date"], u.sector))]
    info.insert(1, "symbol", [f"样本{s}" for s in symbols])
    info.insert(2, "abbrev_symbol", symbols)
    out.set("bond_basic_info", info)
    out.add("instruments", pd.DataFrame({"order_book_id": u.ids, "type": "Bond", "asset_type": AssetType.BOND,
                                         "symbol": info["symbol"]}))
    sectors = [pd.DataFrame({"standard": "ch_concept", "level": 1, "order_book_id": u.ids, "sector": info["sector1"]}),
               pd.DataFrame({"standard": "ch_concept", "level": 2, "order_book_id": u.ids, "sector": info["sector2"]}),
               pd.DataFrame({"standard": "ch_concept", "level": 1, "order_book_id": np.array(u.ids)[u.extra_sector],
                             "sector": "地方融资平台"})]
    out.set("bond_sectors", pd.concat(sectors, ignore_index=True))

    valuations = pd.concat([_valuation_rows(u, short, s_regime, s_day, bank, s_value, rating_of, "short"),
                            _valuation_rows(u, long, l_regime, l_day, bank, l_value, rating_of, "long")],
                           ignore_index=True)
    valuations = valuations.sort_values(["order_book_id", "date", "valuation_type"], kind="stable", ignore_index=True)
    out.set("bond_valuations", valuations)
    s_bond = short.bond[s_regime]
    exposures = pd.DataFrame(s_value["duration"][:, None] * s_value["per_key"], columns=KRD_COLUMNS)
    exposures.insert(0, "date", bank[s_day])
    exposures.insert(0, "order_book_id", np.array(u.ids, dtype=object)[s_bond])
    exposures["effective_convexity"] = s_value["convexity"]
    out.set("bond_exposures", exposures.sort_values(["order_book_id", "date"], kind="stable", ignore_index=True))

    out.set("bond_yield_curves", _curve_rows(bank, curves))
    out.set("bond_cash_flows", pd.concat(_cash_flow_rows(u.ids, terms.initial, "initial")
                                         + _cash_flow_rows(u.ids, terms.expected, "expected"), ignore_index=True))
    for name, frames, dates in (("bond_options", terms.options, ("exec_date",)),
                                ("bond_info_adjustments", terms.adjustments, ("date", "publish_date")),
                                ("bond_prepayments", terms.prepayments, ())):
        table = pd.concat(frames, ignore_index=True) if frames else None
        if table is not None:
            for col in dates:
                table[col] = _stamps(table[col].to_numpy())
            out.set(name, table)

    # daily dirty prices and the cash paid since the bank day before, bonds by days
    dirty = np.full((n, B), np.nan)
    dirty[s_bond, s_day] = s_value["dirty"]
    clean = np.full((n, B), np.nan)
    clean[s_bond, s_day] = s_value["dirty"] - s_value["accrued"]
    paid = np.zeros((n, B))
    final = np.full(n, -1)
    for b, s in terms.paid:
        at = np.searchsorted(days, s.end, side="left")
        keep = at < B
        np.add.at(paid, (np.full(keep.sum(), b), at[keep]), (s.coupon + s.principal)[keep])
        final[b] = np.searchsorted(days, s.end[-1], side="left")
    held = np.isfinite(dirty)
    redeemed = np.zeros((n, B), dtype=bool)
    ok = final < B
    redeemed[np.flatnonzero(ok), final[ok]] = True
    now = np.where(held, dirty, 0.0)
    prev = np.c_[np.full(n, np.nan), dirty[:, :-1]]
    returns = np.where((held | redeemed) & np.isfinite(prev), (now + paid - prev) / prev, np.nan)
    bond_ids = np.array(u.ids, dtype=object)
    t, j = np.nonzero(np.isfinite(returns.T))
    out.add("returns", pd.DataFrame({"order_book_id": bond_ids[j], "date": bank[t], "return": returns.T[t, j]}))
    t, j = np.nonzero(held.T)
    out.add("prices", pd.DataFrame({"order_book_id": bond_ids[j], "date": bank[t], "close": clean.T[t, j]}))

    sector1 = np.array([s for s, _ in u.sector])
    valuations_idx = []
    for index_id, symbol, members in BOND_INDEXES:
        member = np.ones(n, dtype=bool) if members is None else np.isin(sector1, members)
        w = np.where(held & member[:, None], u.amount[:, None] * np.nan_to_num(dirty), 0.0)
        total = w.sum(axis=0, keepdims=True)
        w = np.divide(w, total, out=np.zeros_like(w), where=total > 0)
        r = np.r_[0.0, (w[:, :-1] * np.nan_to_num(returns[:, 1:])).sum(axis=0)]
        valuations_idx.append(pd.DataFrame({"order_book_id": index_id, "date": bank,
                                            "price_eod": 100.0 * np.cumprod(1.0 + r)}))
        t, j = np.nonzero(w.T)
        out.add("index_weights", pd.DataFrame({"index_id": index_id, "date": bank[t], "order_book_id": bond_ids[j],
                                               "weight": w.T[t, j]}))
        out.add("instruments", pd.DataFrame({"order_book_id": [index_id], "type": "INDX", "asset_type": AssetType.INDEX,
                                             "symbol": [symbol], "index_type": "bond"}))
    out.set("bond_index_valuations", pd.concat(valuations_idx, ignore_index=True))


def _curve_rows(bank, curves):
    """The treasury yield and spot curves and every valuation curve, one row per point."""
    B = len(bank)
    frames = [pd.DataFrame({"curve_name": TREASURY, "curve_type": "yield_curve", "date": np.repeat(bank, len(CURVE_YEARS)),
                            "tenor": np.tile(CURVE_YEARS, B), "rate": curves.ytm.ravel()}),
              pd.DataFrame({"curve_name": TREASURY, "curve_type": "spot_rate_curve",
                            "date": np.repeat(bank, len(KEY_TENORS)), "tenor": np.tile(KEY_TENORS, B),
                            "rate": curves.spot.ravel()})]
    grid = CURVE_YEARS[:VALUATION_POINTS]
    for c, (name, _) in enumerate(CURVES):
        if name == TREASURY:
            continue
        frames.append(pd.DataFrame({"curve_name": name, "curve_type": "yield_curve",
                                    "date": np.repeat(bank, len(grid)), "tenor": np.tile(grid, B),
                                    "rate": curves.valuation[c].ravel()}))
    return pd.concat(frames, ignore_index=True)
