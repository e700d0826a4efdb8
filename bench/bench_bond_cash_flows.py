"""Bond cash flows and yield pricing for 3,000 fixed-rate bonds over 250 bond-market days.

(a) Schedule building and pricing per bond-day: the builder's native flows priced by the core,
    against QuantLib's Python package building the same schedules and pricing the same flows
    from the same yields (its Actual/Actual day count differs slightly from ours: the largest
    price difference is printed).
(b) The builder's cash flows, cold (a new builder, an empty schedule table) and warm, against the
    same remaining flows computed directly in pandas and numpy: each bond's schedule once, then
    per day the payments after it. The reference knows that every bond here is plain and valued
    every day; the builder applies its per-date rules (valuations, options, resets) all the same.
(c) The pricing loop against the bare arithmetic of the same sums.
Every figure is checked against its reference before it is timed.
"""
import time

import numpy as np
import pandas as pd
import QuantLib as ql

import movarex
from _timing import best_of
from kestrum import _core_hooks
from kestrum.analysis.bond_factor import attribution as bf
from kestrum.marketdata import bond_data
from movarex import Market

N_BONDS, N_DAYS = 3000, 250
FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
          "maturity_year", "initial_maturity_date", "par_value"]


def civil_months(value_dates, months):
    """value_date + months calendar months, clipped to the month's last day (numpy, vectorised)."""
    vd = pd.DatetimeIndex(value_dates)
    total = vd.year.to_numpy() * 12 + vd.month.to_numpy() - 1 + np.asarray(months)
    year, month = total // 12, total % 12 + 1
    first = pd.to_datetime({"year": year, "month": month, "day": 1})
    last_day = first.dt.days_in_month.to_numpy()
    return pd.DatetimeIndex(first + pd.to_timedelta(np.minimum(vd.day.to_numpy(), last_day) - 1, unit="D"))


def bond_market(rng):
    """Plain fixed-rate bonds (no provider schedules: every flow is built locally), valued daily."""
    days = pd.bdate_range("2023-01-02", periods=N_DAYS)
    ids = [f"{100000 + i}.IB" for i in range(N_BONDS)]
    frequency = rng.choice([1, 2, 4], N_BONDS)
    term = rng.integers(2, 11, N_BONDS)
    # Issued within the term before the window, many on a month end.
    value_date = days[0] - pd.to_timedelta(rng.integers(0, 365, N_BONDS) * (term - 1), unit="D")
    month_end = rng.random(N_BONDS) < 0.3
    value_date = pd.DatetimeIndex(np.where(month_end, value_date + pd.offsets.MonthEnd(0), value_date))
    maturity = civil_months(value_date, term * 12)
    rate = np.round(rng.uniform(0.015, 0.05, N_BONDS), 4)
    basic = pd.DataFrame({"order_book_id": ids, "sector1": "金融债", "coupon_frequency": frequency,
                          "coupon_rate": rate, "coupon_method": "fixed_rate", "value_date": value_date,
                          "maturity_date": maturity, "maturity_year": term.astype(float),
                          "initial_maturity_date": maturity, "par_value": 100.0})
    ytm = 0.025 + 0.01 * rng.standard_normal(N_BONDS)[:, None] + np.cumsum(
        0.0003 * rng.standard_normal((N_BONDS, N_DAYS)), axis=1)
    valuations = pd.DataFrame({
        "order_book_id": np.repeat(ids, N_DAYS), "date": np.tile(days, N_BONDS), "ytm": ytm.ravel(),
        "time_to_maturity": ((np.repeat(maturity, N_DAYS) - np.tile(days, N_BONDS)).days / 365).to_numpy(),
        "dirty_price_eod": 100.0, "curve_name": "中债商业银行普通债收益率曲线"})
    return Market(days, days, bond_basic_info=basic, bond_valuations=valuations), days, basic, ytm


# (b) the reference: remaining flows of every bond on every day, in pandas and numpy ---------------
def reference_schedules(basic):
    """Every coupon date and payment of every bond: the value date plus whole periods."""
    count = (basic["maturity_year"] * basic["coupon_frequency"]).astype(int).to_numpy()
    bond = np.repeat(np.arange(len(basic)), count)
    period = np.arange(count.sum()) - np.repeat(np.cumsum(count) - count, count) + 1
    interval = 12 // basic["coupon_frequency"].to_numpy()
    dates = civil_months(basic["value_date"].to_numpy()[bond], period * interval[bond])
    coupon = 100.0 * (basic["coupon_rate"].to_numpy() / basic["coupon_frequency"].to_numpy())[bond]
    amount = coupon + np.where(period == count[bond], 100.0, 0.0)
    return pd.DataFrame({"bond": bond, "date": dates, "amount": amount})


def reference_flows(schedules, days):
    """Per day: (bond positions, times to payment, amounts) of the payments after the day."""
    pay = pd.DatetimeIndex(schedules["date"])
    year_days = np.where(pay.is_leap_year, 366.0, 365.0)
    pay_ns = pay.asi8
    out = []
    for day in days:
        ahead = pay_ns > day.value
        t = (pay_ns[ahead] - day.value) // 86_400_000_000_000 / year_days[ahead]
        out.append((schedules["bond"].to_numpy()[ahead], t, schedules["amount"].to_numpy()[ahead]))
    return out


def builder_flows(builder, days):
    return [builder._get_cash_flow_arrays(day) for day in days]


def check_same_flows(ours, reference):
    for (_, known, _, offsets, times, amounts), (bond, t, c) in zip(ours, reference):
        assert known.all() and np.array_equal(np.repeat(np.arange(len(offsets) - 1), np.diff(offsets)), bond)
        np.testing.assert_array_equal(times, t)
        np.testing.assert_allclose(amounts, c, rtol=1e-15, atol=0)


# (a) QuantLib ---------------------------------------------------------------------------------
def ql_date(ts):
    return ql.Date(ts.day, ts.month, ts.year)


def quantlib_price(value_date, maturity, frequency, rate, day, ytm, times=None):
    """QuantLib's schedule and price of one bond on one day; with `times` (ours) in place of its
    day count, which checks that both build the same flows and discount them alike."""
    schedule = ql.Schedule(ql_date(value_date), ql_date(maturity), ql.Period(12 // frequency, ql.Months),
                           ql.NullCalendar(), ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Forward, False)
    dates = list(schedule)[1:]
    coupon = 100.0 * (rate / frequency)
    leg = ql.Leg([ql.SimpleCashFlow(coupon + (100.0 if i == len(dates) - 1 else 0.0), d) for i, d in enumerate(dates)])
    settle = ql_date(day)
    single = sum(d > settle for d in dates) == 1
    rate = ql.InterestRate(ytm, ql.ActualActual(ql.ActualActual.ISDA), ql.Simple if single else ql.Compounded,
                           frequency)
    if times is None:
        return ql.CashFlows.npv(leg, rate, False, settle, settle)
    remaining = [c.amount() for c in leg if c.date() > settle]
    return sum(c * rate.discountFactor(t) for c, t in zip(remaining, times))


def main():
    rng = np.random.default_rng(7)
    market, days, basic, ytm = bond_market(rng)
    frequency = basic["coupon_frequency"].to_numpy().astype(float)
    with movarex.use_market(market):
        ids = list(basic["order_book_id"])
        infos = movarex.bond.get_basic_info(ids, fields=FIELDS)
        valuation = bond_data.get_chinabond_valuation(
            ids, ["time_to_maturity", "ytm", "dirty_price_eod", "curve_name"], days[0], days[-1])

        def cold():
            bf.CashFlowBuilder.cash_flow_cache.clear()
            builder = bf.CashFlowBuilder(ids, infos, valuation, days)
            return builder, builder_flows(builder, days)

        builder, ours = cold()
        schedules = reference_schedules(basic)
        reference = reference_flows(schedules, days)
        check_same_flows(ours, reference)
        bond_days = N_BONDS * N_DAYS
        t_cold = best_of(lambda: cold(), repeat=2)
        t_warm = best_of(lambda: builder_flows(builder, days), repeat=2)
        t_reference = best_of(lambda: reference_flows(reference_schedules(basic), days), repeat=2)
        t_public = best_of(lambda: [builder.get_cash_flow_at(d) for d in days[:10]], repeat=2) / 10 * N_DAYS

        # (c) pricing every bond-day from the flows, and the bare loop of the same sums
        def price_all(pricer):
            return [pricer(t, c, o, ytm[:, i], frequency) for i, (_, _, _, o, t, c) in enumerate(ours)]

        priced, bare = price_all(_core_hooks.price_flows), price_all(_core_hooks.bare_price_flows)
        assert all(np.array_equal(p, b) for p, b in zip(priced, bare))
        t_price = best_of(lambda: price_all(_core_hooks.price_flows))
        t_bare = best_of(lambda: price_all(_core_hooks.bare_price_flows))
        one = pd.Series(ours[0][5][:ours[0][3][1]], index=ours[0][4][:ours[0][3][1]])
        t_ytm_price = best_of(lambda: [bf.ytm_price(one, 0.03, 2.0) for _ in range(10_000)]) / 10_000

        # (a) QuantLib on a sample of bond-days, against our prices of the same bond-days
        sample = [(int(b), int(i)) for b, i in zip(rng.integers(0, N_BONDS, 2000), rng.integers(0, N_DAYS, 2000))]
        rows = basic.to_dict("records")

        def quantlib_all():
            return [quantlib_price(rows[b]["value_date"], rows[b]["maturity_date"], int(frequency[b]),
                                   rows[b]["coupon_rate"], days[i], ytm[b, i]) for b, i in sample]

        ours_sampled = np.array([priced[i][b] for b, i in sample])
        same_times = [quantlib_price(rows[b]["value_date"], rows[b]["maturity_date"], int(frequency[b]),
                                     rows[b]["coupon_rate"], days[i], ytm[b, i],
                                     ours[i][4][ours[i][3][b]:ours[i][3][b + 1]]) for b, i in sample]
        np.testing.assert_allclose(same_times, ours_sampled, rtol=1e-12)
        gap = np.max(np.abs(np.array(quantlib_all()) - ours_sampled))
        t_quantlib = best_of(quantlib_all, repeat=3) / len(sample)

        # the market data the builder fetches (part of the cold time)
        def market_data():
            movarex.bond.get_basic_info_adjustment(ids, groups=["coupon_rate"])
            movarex.bond.get_prepayment_info(ids)
            movarex.bond.get_initial_cash_flow(ids)
            movarex.bond.get_expected_cash_flow(ids)
            movarex.bond.get_options(ids)
            movarex.bond.get_valuation(ids, start_date=days[0], end_date=days[-1], valuation_type="long",
                                       source="chinabond", fields=["time_to_maturity", "ytm"])

        t_data = best_of(market_data, repeat=2)

    per = lambda seconds: seconds / bond_days * 1e6  # noqa: E731
    ours_per = per(t_cold + t_price)
    print(f"{N_BONDS} bonds x {N_DAYS} days = {bond_days} bond-days, flows checked against pandas and numpy")
    print(f"(a) schedules + pricing per bond-day: ours {ours_per:8.3f} us   QuantLib-Python "
          f"{t_quantlib * 1e6:8.3f} us   ratio {t_quantlib * 1e6 / ours_per:7.1f}x   "
          f"largest price difference {gap:.2e}")
    print("    (the difference is the day count alone, Actual/Actual ISDA against days over the payment's year:"
          " on our times QuantLib's prices agree within 1e-12)")
    print(f"    ytm_price on one Series from Python: {t_ytm_price * 1e6:.2f} us per call")
    print(f"(b) builder flows, cold {t_cold:7.3f} s (market data {t_data:.3f} s, the rest {t_cold - t_data:.3f} s)   "
          f"warm {t_warm:7.3f} s   pandas {t_reference:7.3f} s")
    print(f"    ratio cold {t_reference / t_cold:5.2f}x, without market data {t_reference / (t_cold - t_data):5.2f}x, "
          f"warm {t_reference / t_warm:5.2f}x")
    print(f"    get_cash_flow_at (a dict of Series): {per(t_public):.2f} us per bond-day")
    print(f"(c) pricing {t_price * 1e3:8.2f} ms   bare loop {t_bare * 1e3:8.2f} ms   "
          f"ratio to the limit {t_price / t_bare:5.2f}x")


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"({time.perf_counter() - start:.0f} s)")
