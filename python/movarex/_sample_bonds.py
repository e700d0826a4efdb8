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
  principal outstanding in the period; amortising bonds repay their face on coupon dates.
- A bond with a put or call is valued to its next exercise date ("short") and to maturity
  ("long"), and the provider's initial schedule of it ends at its first exercise date, as a
  cash-flow builder serves it while that date lies ahead. A put is left unexercised: from its
  exercise date on the bond is valued to maturity. A call is exercised: the bond is redeemed on its
  date and valued no more.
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
CURVE_YEARS = np.array([int(label[:-1]) / (12.0 if label[-1] == "M" else 1.0) if label != "0S" else 0.0
                        for label in CURVE_LABELS])
VALUATION_POINTS = 19  # valuation curves stop at 30 years
PAR = 100.0


def _shape(years):
    """0 at the short end rising towards 1 at the long end: the loading of the twist."""
    scaled = np.maximum(np.asarray(years, dtype=float), 1e-9) / 2.5
    return 1.0 - (1.0 - np.exp(-scaled)) / scaled


def spot_weights(years):
    """Weights of the key spot rates in the spot curve read linearly at `years` (flat beyond the
    first and last key tenor): one row per year, one column per key tenor."""
    clipped = np.clip(np.asarray(years, dtype=float), KEY_TENORS[0], KEY_TENORS[-1])
    left = np.clip(np.searchsorted(KEY_TENORS, clipped, side="right") - 1, 0, len(KEY_TENORS) - 2)
    toward_right = (clipped - KEY_TENORS[left]) / (KEY_TENORS[left + 1] - KEY_TENORS[left])
    weights = np.zeros((len(clipped), len(KEY_TENORS)))
    rows = np.arange(len(clipped))
    weights[rows, left] = 1.0 - toward_right
    weights[rows, left + 1] += toward_right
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
    dates = np.asarray(days).astype("datetime64[D]")
    month = dates.astype("datetime64[M]")
    day_of_month = (dates - month.astype("datetime64[D]")).astype(np.int64)
    target = month + np.asarray(months)
    last = ((target + 1).astype("datetime64[D]") - target.astype("datetime64[D]")).astype(np.int64) - 1
    return (target.astype("datetime64[D]") + np.minimum(day_of_month, last)).astype(np.int64)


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
_CURVE_INDEX = {name: position for position, (name, _) in enumerate(CURVES)}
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

    def __init__(self, rng, n_bonds, first_day, last_day):
        window = (last_day - first_day) / 365.25
        self.ids = [f"{200200 + bond:06d}.IB" for bond in range(n_bonds)]
        self.structure = [STRUCTURES[bond % len(STRUCTURES)] for bond in range(n_bonds)]
        fixed_pick = rng.choice(len(FIXED_SECTORS), size=n_bonds, p=FIXED_SHARES)
        sectors = {"discount": ("政府债券", "国债"), "zero": ("金融债", "政策性银行普通金融债"),
                   "amortising": ("城投债", "城投企业债"), "put": ("产业债", "中期票据"), "reset": ("城投债", "城投公司债"),
                   "call": ("金融债", "商业银行次级债券"), "floating": ("金融债", "政策性银行普通金融债"),
                   "irregular": ("产业债", "公司债"), "extended": ("城投债", "城投企业债")}
        self.sector = [sectors.get(structure, FIXED_SECTORS[fixed_pick[bond]])
                       for bond, structure in enumerate(self.structure)]
        terms = [_terms(structure, sector2, rng) for structure, (_, sector2) in zip(self.structure, self.sector)]
        self.term = np.array([term for term, _ in terms])
        self.frequency = np.array([frequency for _, frequency in terms])
        self.rating = []
        for sector1, sector2 in self.sector:
            key = sector2 if sector2 == "商业银行次级债券" else sector1
            if key in _RATING_SHARES:
                labels, shares = _RATING_SHARES[key]
                self.rating.append(str(rng.choice(labels, p=shares)))
            else:
                self.rating.append(None if sector2 == "国债" else "AAA")
        # Some credit bonds are downgraded one notch on a day of the window.
        credit = np.array([sector1 in ("城投债", "产业债") or sector2 == "商业银行次级债券"
                           for sector1, sector2 in self.sector])
        self.downgraded = credit & (rng.random(n_bonds) < 0.06)
        self.downgrade_at = rng.uniform(0.2, 0.9, n_bonds)  # fraction of the window
        # Age on the first day: negative for bonds issued inside the window. A reset bond's put
        # falls inside the window; a call falls after it (while the window is under five years).
        age = -0.3 * window + rng.random(n_bonds) * (self.term + 0.3 * window)
        age = np.where(np.array([structure == "reset" for structure in self.structure]), 3.0 - 0.6 * window, age)
        call = np.array([structure == "call" for structure in self.structure])
        age = np.where(call, rng.uniform(0.0, max(0.1, 5.0 - window - 0.1), n_bonds), age)
        age = np.minimum(age, self.term - 0.03)
        self.value_day = first_day - np.round(age * 365.25).astype(np.int64)
        self.own_spread = np.where(credit, 0.0004, 0.00007) * rng.standard_normal(n_bonds)
        self.amount = np.exp(rng.normal(3.0, 0.7, n_bonds))
        self.coupon_noise = 0.002 * rng.standard_normal(n_bonds)
        self.margin = 0.004 + 0.002 * rng.random(n_bonds)  # of the floating-rate bonds
        self.adjust = rng.choice([-0.005, 0.005], size=n_bonds)  # of the reset bonds
        self.zero_method = np.where(rng.random(n_bonds) < 0.5, "fixed_rate", "zero_coupon")
        self.extra_sector = np.zeros(n_bonds, dtype=bool)
        urban = [bond for bond, (sector1, _) in enumerate(self.sector) if sector1 == "城投债"]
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

    def truncated(self, last_period):
        """Redeemed in full at the end of `last_period`, as by a put or call exercised then."""
        kept = slice(0, last_period + 1)
        principal = self.principal[kept].copy()
        principal[-1] = self.outstanding[last_period]
        return _Schedule(self.start[kept], self.end[kept], self.coupon[kept], principal, self.outstanding[kept])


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


def _bond_terms(universe, curves):
    out = _Terms()
    never = np.iinfo(np.int64).max
    for bond in range(len(universe)):
        structure, (sector1, sector2) = universe.structure[bond], universe.sector[bond]
        term, frequency = universe.term[bond], int(universe.frequency[bond])
        value_day = int(universe.value_day[bond])
        months = int(round(term * 12))
        interval = None if frequency == 0 else 12 // frequency
        starts, ends, share = _periods(value_day, months, interval)
        maturity = int(ends[-1])
        # the coupon at issue: the valuation curve of the first day at the term, rounded
        curve = _CURVE_INDEX[_curve_name(sector1, sector2, universe.rating[bond])]
        issue_yield = np.interp(term, CURVE_YEARS[:VALUATION_POINTS], curves.valuation[curve, 0])
        rate = round(max(0.005, issue_yield + universe.own_spread[bond] + universe.coupon_noise[bond]), 4)
        if structure == "discount":
            rate = np.nan
        compounding = frequency if (frequency and months % 6 == 0) else 1
        rates = np.full(len(ends), rate)
        ratios = None
        exec_period = None
        initial_end = maturity
        method = "fixed_rate"
        if structure in ("discount", "zero"):
            method = "zero_coupon" if structure == "discount" else str(universe.zero_method[bond])
        if structure == "amortising":
            ratios = np.zeros(len(ends))
            ratios[2:] = 0.2
            out.prepayments.append(pd.DataFrame({"order_book_id": universe.ids[bond], "date": _stamps(ends[2:]),
                                                 "pay_type": "面值还本", "prepay_ratio": 0.2}))
        if structure in ("put", "reset", "call"):
            exec_period = (3 if structure != "call" else 5) * (12 // interval) - 1
            clause = "赎回" if structure == "call" else "回售"
            exec_day = int(ends[exec_period])
            clauses = [{"order_book_id": universe.ids[bond], "clause_type": clause, "exec_date": exec_day}]
            if structure != "call":
                clauses.append({"order_book_id": universe.ids[bond], "clause_type": "调整票面利率",
                                "exec_date": exec_day})
            out.options.append(pd.DataFrame(clauses))
        if structure == "floating":
            method = "floating_rate"
            fixings = np.array([_fixing(curves, start) for start in starts]) + universe.margin[bond]
            rate = round(float(fixings[0]), 4)
            fixings = np.round(fixings, 4)
            rates = fixings
        if structure == "extended":
            initial_end = int(add_months(value_day, months - 12))
        out.info.append({"order_book_id": universe.ids[bond], "sector1": sector1, "sector2": sector2,
                         "coupon_frequency": frequency, "coupon_rate": rate, "coupon_method": method,
                         "value_date": value_day, "maturity_date": maturity, "maturity_year": term,
                         "initial_maturity_date": initial_end, "par_value": PAR})

        # initial cash flow: as issued, without later resets or extensions; a bond with a put or
        # call redeemed on its first exercise date
        if structure == "extended":
            initial_starts, initial_ends, initial_share = _periods(value_day, months - 12, interval)
            initial = _schedule(initial_starts, initial_ends, initial_share, np.full(len(initial_ends), rate),
                                frequency)
        else:
            initial = _schedule(starts, ends, share, np.full(len(ends), rate), frequency, ratios)
            if exec_period is not None:
                initial = initial.truncated(exec_period)
        out.initial.append((bond, initial))

        actual = _schedule(starts, ends, share, rates, frequency, ratios)
        short = []
        if structure == "floating":
            # each fixing is published on its period's first day; until the next one the
            # remaining coupons are taken at the latest fixing
            adjustments = []
            for period in range(len(ends)):
                if period and starts[period] > curves.days[-1]:
                    break
                known = np.r_[fixings[:period], np.full(len(ends) - period, fixings[period])]
                first = -never if period == 0 else int(starts[period])
                short.append(_Regime(bond, _schedule(starts, ends, share, known, frequency), first, int(ends[period]),
                                     compounding))
                adjustments.append({"order_book_id": universe.ids[bond], "date": int(starts[period]),
                                    "publish_date": int(starts[period]), "coupon_rate": fixings[period]})
                actual = _schedule(starts, ends, share, known, frequency)
            out.adjustments.append(pd.DataFrame(adjustments))
        elif exec_period is None:
            short.append(_Regime(bond, actual, -never, never, compounding))
        else:
            before = actual.truncated(exec_period)
            if structure == "reset":
                publish = exec_day - 20
                new_rates = np.r_[rates[:exec_period + 1],
                                  np.full(len(ends) - exec_period - 1, rate + universe.adjust[bond])]
                actual = _schedule(starts, ends, share, new_rates, frequency)
                long_before = _schedule(starts, ends, share, rates, frequency)
                out.long.append(_Regime(bond, long_before, -never, publish, compounding))
                out.long.append(_Regime(bond, actual, publish, exec_day, compounding))
                out.adjustments.append(pd.DataFrame({
                    "order_book_id": universe.ids[bond], "date": [value_day, exec_day],
                    "publish_date": [value_day - 7, publish], "coupon_rate": [rate, rate + universe.adjust[bond]]}))
            else:
                out.long.append(_Regime(bond, actual, -never, exec_day, compounding))
            short.append(_Regime(bond, before, -never, exec_day, compounding))
            if structure == "call":
                actual = before
            else:
                short.append(_Regime(bond, actual, exec_day, never, compounding))
        out.short.extend(short)
        # expected: the schedule valued on the market's last day (or on the bond's last one)
        out.expected.append((bond, [regime for regime in short
                                    if regime.first <= max(curves.days[-1], value_day)][-1].schedule))
        out.paid.append((bond, actual))
    return out


# valuation -------------------------------------------------------------------------------------
class Curves:
    """Treasury and valuation curves of the bank days."""

    def __init__(self, rng, bank):
        n_days = len(bank)
        self.days = _days(bank)
        self.spot, self.ytm = treasury_curves(rng, n_days)
        common = lfilter([1.0], [1.0, -0.99], 0.00004 * rng.standard_normal(n_days))
        idio = lfilter([1.0], [1.0, -0.99], 0.000025 * rng.standard_normal((n_days, len(CURVES))), axis=0)
        base = np.array([spread for _, spread in CURVES])
        level = base[None, :] + (base[None, :] / 0.01) * common[:, None] + np.where(base > 0, 1.0, 0.0) * idio
        term = 0.6 + 0.5 * _shape(CURVE_YEARS[:VALUATION_POINTS])
        # curve x day x tenor; the treasury curve carries no spread
        self.valuation = self.ytm[None, :, :VALUATION_POINTS] + level.T[:, :, None] * term[None, None, :]


def _price(amounts, times, ytm, frequency, simple):
    """Price, first and second derivative in the yield, per row (payments in the columns)."""
    yields, per_year = ytm[:, None], frequency[:, None]
    base = 1.0 + yields / per_year
    periods = per_year * times
    price = (amounts * base ** -periods).sum(axis=1)
    first = (-amounts * times * base ** (-periods - 1.0)).sum(axis=1)
    second = (amounts * times * (times + 1.0 / per_year) * base ** (-periods - 2.0)).sum(axis=1)
    growth = 1.0 + yields * times
    simple_price = (amounts / growth).sum(axis=1)
    simple_first = (-amounts * times / growth ** 2).sum(axis=1)
    simple_second = (2.0 * amounts * times ** 2 / growth ** 3).sum(axis=1)
    return (np.where(simple, simple_price, price), np.where(simple, simple_first, first),
            np.where(simple, simple_second, second))


class _Flat:
    """The regimes' schedules laid end to end, for gathering by pair."""

    def __init__(self, regimes):
        sizes = np.array([len(regime.schedule.end) for regime in regimes], dtype=np.int64)
        self.size = sizes
        self.offset = np.r_[0, np.cumsum(sizes)[:-1]]

        def laid_out(attr):
            if not regimes:
                return np.zeros(0)
            return np.concatenate([getattr(regime.schedule, attr) for regime in regimes])
        self.start, self.end = laid_out("start").astype(np.int64), laid_out("end").astype(np.int64)
        self.coupon, self.principal = laid_out("coupon"), laid_out("principal")
        self.outstanding = laid_out("outstanding")
        self.year_days = _year_days(self.end)
        self.bond = np.array([regime.bond for regime in regimes], dtype=np.int64)
        self.frequency = np.array([regime.frequency for regime in regimes], dtype=float)
        self.last = np.array([regime.schedule.end[-1] for regime in regimes], dtype=np.int64)
        self.first = np.array([regime.first for regime in regimes], dtype=np.int64)
        self.until = np.array([regime.until for regime in regimes], dtype=np.int64)


def _pairs(flat, value_day, days):
    """(regime, day position) of every day a regime values its bond."""
    first = np.searchsorted(days, np.maximum(flat.first, value_day[flat.bond]), side="left")
    stop = np.searchsorted(days, np.minimum(flat.until, flat.last), side="left")
    count = np.maximum(stop - first, 0)
    regime = np.repeat(np.arange(len(count)), count)
    day = np.arange(count.sum()) - np.repeat(np.cumsum(count) - count, count) + np.repeat(first, count)
    return regime, day


def _value(flat, regime, day, days, curve_of, spread_of, curves, chunk=20000):
    """Every valued (regime, day): yield, dirty price, accrued interest, outstanding principal,
    time to maturity, modified duration, effective convexity and the yield's move per key spot
    rate."""
    n_rows = len(regime)
    on = days[day]
    ttm = (flat.last[regime] - on) / 365.0
    bond = flat.bond[regime]
    curve = curve_of[bond, day]
    grid = CURVE_YEARS[:VALUATION_POINTS]
    left = np.clip(np.searchsorted(grid, ttm, side="right") - 1, 0, VALUATION_POINTS - 2)
    toward_right = (ttm - grid[left]) / (grid[left + 1] - grid[left])
    on_curve = (curves.valuation[curve, day, left] * (1.0 - toward_right)
                + curves.valuation[curve, day, left + 1] * toward_right)
    ytm = on_curve + spread_of[bond, day]
    per_key = _YTM_WEIGHTS[left] * (1.0 - toward_right)[:, None] + _YTM_WEIGHTS[left + 1] * toward_right[:, None]

    price, first, second = np.empty(n_rows), np.empty(n_rows), np.empty(n_rows)
    accrued, daily, outstanding = np.empty(n_rows), np.empty(n_rows), np.empty(n_rows)
    order = np.argsort(flat.size[regime], kind="stable")
    for begin in range(0, n_rows, chunk):
        rows = order[begin:begin + chunk]
        of_row = regime[rows]
        width = int(flat.size[of_row].max())
        payment = np.arange(width)[None, :]
        valid = payment < flat.size[of_row][:, None]
        at = np.where(valid, flat.offset[of_row][:, None] + payment, 0)
        ends = flat.end[at]
        ahead = valid & (ends > on[rows][:, None])
        times = np.where(ahead, (ends - on[rows][:, None]) / flat.year_days[at], 0.0)
        amounts = np.where(ahead, flat.coupon[at] + flat.principal[at], 0.0)
        remaining = ahead.sum(axis=1)
        price[rows], first[rows], second[rows] = _price(amounts, times, ytm[rows], flat.frequency[of_row],
                                                        remaining == 1)
        current = flat.offset[of_row] + flat.size[of_row] - remaining  # the period the day lies in
        length = (flat.end[current] - flat.start[current]).astype(float)
        daily[rows] = flat.coupon[current] / length
        accrued[rows] = daily[rows] * (on[rows] - flat.start[current] + 1)
        outstanding[rows] = flat.outstanding[current]
    return {"ytm": ytm, "dirty": price, "accrued": accrued, "daily": daily, "outstanding": outstanding,
            "ttm": ttm, "duration": -first / price, "convexity": second / price, "per_key": per_key, "curve": curve}


# tables ----------------------------------------------------------------------------------------
def _cash_flow_rows(ids, schedules, kind):
    frames = []
    for bond, schedule in schedules:
        frames.append(pd.DataFrame({"order_book_id": ids[bond], "cash_flow_type": kind, "date": _stamps(schedule.end),
                                    "interest_payment": schedule.coupon, "principal_payment": schedule.principal,
                                    "total_payment": schedule.coupon + schedule.principal}))
    return frames


def _valuation_rows(universe, flat, regime, day, bank, value, rating_of, kind):
    bond = flat.bond[regime]
    rating = np.array(RATINGS, dtype=object)[rating_of[bond, day]]
    names = np.array([name for name, _ in CURVES], dtype=object)
    return pd.DataFrame({
        "order_book_id": np.array(universe.ids, dtype=object)[bond], "date": bank[day], "valuation_type": kind,
        "accrued_interest_intraday": value["accrued"] - value["daily"], "accrued_interest_eod": value["accrued"],
        "residual_principal": value["outstanding"], "dirty_price_eod": value["dirty"],
        "clean_price": value["dirty"] - value["accrued"], "ytm": value["ytm"], "time_to_maturity": value["ttm"],
        "period_of_repayment": value["ttm"], "modified_duration": value["duration"],
        "curve_name": names[value["curve"]], "implied_credit_rate": rating})


def build_bonds(out, rng, bank, curves, n_bonds):
    """Adds the bond tables to `out` (see ``movarex.sample``): basic information, sectors,
    valuations, exposures, valuation curves, cash flows, clauses, coupon changes, repayments,
    bond prices and returns, bond indexes with their weights and valuations."""
    days, n_days = curves.days, len(bank)
    universe = _Universe(rng, n_bonds, int(days[0]), int(days[-1]))
    # daily credit state: rating, valuation curve and own spread of every bond
    down_day = np.where(universe.downgraded, (universe.downgrade_at * (n_days - 1)).astype(int), n_days)
    downgraded_on = np.arange(n_days)[None, :] >= down_day[:, None]
    before = np.array([RATINGS.index(rating) for rating in universe.rating])
    after = np.where(universe.downgraded,
                     [RATINGS.index(_DOWNGRADE.get(rating, rating)) if rating else 0 for rating in universe.rating],
                     before)
    rating_of = np.where(downgraded_on, after[:, None], before[:, None])

    def curves_rated(ratings):
        return np.array([_CURVE_INDEX[_curve_name(sector1, sector2, RATINGS[rating])]
                         for (sector1, sector2), rating in zip(universe.sector, ratings)])
    curve_of = np.where(downgraded_on, curves_rated(after)[:, None], curves_rated(before)[:, None])
    spread_of = universe.own_spread[:, None] + lfilter([1.0], [1.0, -0.97],
                                                       0.00002 * rng.standard_normal((n_bonds, n_days)), axis=1)

    terms = _bond_terms(universe, curves)
    short = _Flat(terms.short)
    short_regime, short_day = _pairs(short, universe.value_day, days)
    short_value = _value(short, short_regime, short_day, days, curve_of, spread_of, curves)
    long = _Flat(terms.long)
    long_regime, long_day = _pairs(long, universe.value_day, days)
    long_value = _value(long, long_regime, long_day, days, curve_of, spread_of, curves)

    info = pd.DataFrame(terms.info)
    for col in ("value_date", "maturity_date", "initial_maturity_date"):
        info[col] = _stamps(info[col].to_numpy())
    symbols = [f"{str(pd.Timestamp(value_date).year)[2:]}{_SHORT_NAMES[sector2]}{bond % 100:02d}"
               for bond, (value_date, (_, sector2)) in enumerate(zip(info["value_date"], universe.sector))]
    info.insert(1, "symbol", [f"样本{symbol}" for symbol in symbols])
    info.insert(2, "abbrev_symbol", symbols)
    out.set("bond_basic_info", info)
    out.add("instruments", pd.DataFrame({"order_book_id": universe.ids, "type": "Bond", "asset_type": AssetType.BOND,
                                         "symbol": info["symbol"]}))
    sectors = [pd.DataFrame({"standard": "ch_concept", "level": 1, "order_book_id": universe.ids,
                             "sector": info["sector1"]}),
               pd.DataFrame({"standard": "ch_concept", "level": 2, "order_book_id": universe.ids,
                             "sector": info["sector2"]}),
               pd.DataFrame({"standard": "ch_concept", "level": 1,
                             "order_book_id": np.array(universe.ids)[universe.extra_sector],
                             "sector": "地方融资平台"})]
    out.set("bond_sectors", pd.concat(sectors, ignore_index=True))

    valuations = pd.concat([
        _valuation_rows(universe, short, short_regime, short_day, bank, short_value, rating_of, "short"),
        _valuation_rows(universe, long, long_regime, long_day, bank, long_value, rating_of, "long")],
        ignore_index=True)
    valuations = valuations.sort_values(["order_book_id", "date", "valuation_type"], kind="stable", ignore_index=True)
    out.set("bond_valuations", valuations)
    short_bond = short.bond[short_regime]
    exposures = pd.DataFrame(short_value["duration"][:, None] * short_value["per_key"], columns=KRD_COLUMNS)
    exposures.insert(0, "date", bank[short_day])
    exposures.insert(0, "order_book_id", np.array(universe.ids, dtype=object)[short_bond])
    exposures["effective_convexity"] = short_value["convexity"]
    out.set("bond_exposures", exposures.sort_values(["order_book_id", "date"], kind="stable", ignore_index=True))

    out.set("bond_yield_curves", _curve_rows(bank, curves))
    flows = _cash_flow_rows(universe.ids, terms.initial, "initial") + _cash_flow_rows(universe.ids, terms.expected,
                                                                                     "expected")
    out.set("bond_cash_flows", pd.concat(flows, ignore_index=True))
    for name, frames, dates in (("bond_options", terms.options, ("exec_date",)),
                                ("bond_info_adjustments", terms.adjustments, ("date", "publish_date")),
                                ("bond_prepayments", terms.prepayments, ())):
        table = pd.concat(frames, ignore_index=True) if frames else None
        if table is not None:
            for col in dates:
                table[col] = _stamps(table[col].to_numpy())
            out.set(name, table)

    # daily dirty prices and the cash paid since the bank day before, bonds by days
    dirty = np.full((n_bonds, n_days), np.nan)
    dirty[short_bond, short_day] = short_value["dirty"]
    clean = np.full((n_bonds, n_days), np.nan)
    clean[short_bond, short_day] = short_value["dirty"] - short_value["accrued"]
    paid = np.zeros((n_bonds, n_days))
    final = np.full(n_bonds, -1)
    for bond, schedule in terms.paid:
        at = np.searchsorted(days, schedule.end, side="left")
        keep = at < n_days
        np.add.at(paid, (np.full(keep.sum(), bond), at[keep]), (schedule.coupon + schedule.principal)[keep])
        final[bond] = np.searchsorted(days, schedule.end[-1], side="left")
    held = np.isfinite(dirty)
    redeemed = np.zeros((n_bonds, n_days), dtype=bool)
    inside = final < n_days
    redeemed[np.flatnonzero(inside), final[inside]] = True
    now = np.where(held, dirty, 0.0)
    previous = np.c_[np.full(n_bonds, np.nan), dirty[:, :-1]]
    returns = np.where((held | redeemed) & np.isfinite(previous), (now + paid - previous) / previous, np.nan)
    bond_ids = np.array(universe.ids, dtype=object)
    on_day, of_bond = np.nonzero(np.isfinite(returns.T))
    out.add("returns", pd.DataFrame({"order_book_id": bond_ids[of_bond], "date": bank[on_day],
                                     "return": returns.T[on_day, of_bond]}))
    on_day, of_bond = np.nonzero(held.T)
    out.add("prices", pd.DataFrame({"order_book_id": bond_ids[of_bond], "date": bank[on_day],
                                    "close": clean.T[on_day, of_bond]}))

    sector1 = np.array([first_level for first_level, _ in universe.sector])
    valuations_idx = []
    for index_id, symbol, members in BOND_INDEXES:
        member = np.ones(n_bonds, dtype=bool) if members is None else np.isin(sector1, members)
        weights = np.where(held & member[:, None], universe.amount[:, None] * np.nan_to_num(dirty), 0.0)
        total = weights.sum(axis=0, keepdims=True)
        weights = np.divide(weights, total, out=np.zeros_like(weights), where=total > 0)
        index_return = np.r_[0.0, (weights[:, :-1] * np.nan_to_num(returns[:, 1:])).sum(axis=0)]
        valuations_idx.append(pd.DataFrame({"order_book_id": index_id, "date": bank,
                                            "price_eod": 100.0 * np.cumprod(1.0 + index_return)}))
        on_day, of_bond = np.nonzero(weights.T)
        out.add("index_weights", pd.DataFrame({"index_id": index_id, "date": bank[on_day],
                                               "order_book_id": bond_ids[of_bond],
                                               "weight": weights.T[on_day, of_bond]}))
        out.add("instruments", pd.DataFrame({"order_book_id": [index_id], "type": "INDX", "asset_type": AssetType.INDEX,
                                             "symbol": [symbol], "index_type": "bond"}))
    out.set("bond_index_valuations", pd.concat(valuations_idx, ignore_index=True))


def _curve_rows(bank, curves):
    """The treasury yield and spot curves and every valuation curve, one row per point."""
    n_days = len(bank)
    frames = [pd.DataFrame({"curve_name": TREASURY, "curve_type": "yield_curve", "date": np.repeat(bank, len(CURVE_YEARS)),
                            "tenor": np.tile(CURVE_YEARS, n_days), "rate": curves.ytm.ravel()}),
              pd.DataFrame({"curve_name": TREASURY, "curve_type": "spot_rate_curve",
                            "date": np.repeat(bank, len(KEY_TENORS)), "tenor": np.tile(KEY_TENORS, n_days),
                            "rate": curves.spot.ravel()})]
    grid = CURVE_YEARS[:VALUATION_POINTS]
    for curve, (name, _) in enumerate(CURVES):
        if name == TREASURY:
            continue
        frames.append(pd.DataFrame({"curve_name": name, "curve_type": "yield_curve",
                                    "date": np.repeat(bank, len(grid)), "tenor": np.tile(grid, n_days),
                                    "rate": curves.valuation[curve].ravel()}))
    return pd.concat(frames, ignore_index=True)
