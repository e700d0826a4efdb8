"""The pure functions of the bond cash flows: yield pricing, time to payment, local schedules,
coupon rates per period, maturities implied by ChinaBond and exercise dates. Schedules are compared
with python-dateutil's relativedelta and pricing with the plain Python formulas on random bonds."""
import logging
import math

import numpy as np
import pandas as pd
import pytest
from dateutil.relativedelta import relativedelta

from kestrum.analysis.bond_factor import attribution as bf
from pandas_reference import ytm_price as reference_price

T = pd.Timestamp


def series(values, index):
    return pd.Series(values, index=index, dtype=float)


# yield pricing --------------------------------------------------------------------------------
TWO_PAYMENTS = series([1.5, 101.5], [0.5, 1.0])


@pytest.mark.parametrize("cash_flow, ytm, frequency, expected", [
    (series([103.0], [0.5]), 0.03, None, 103 / (1 + 0.03 * 0.5)),
    (series([103.0], [0.5]), 0.03, 0, 103 / (1 + 0.03 * 0.5)),
    (series([103.0], [0.5]), 0.03, 2.0, 103 / (1 + 0.03 * 0.5)),
    (TWO_PAYMENTS, 0.03, 2, 1.5 / 1.015 + 101.5 / 1.015 ** 2),
    (TWO_PAYMENTS, 0.03, None, 1.5 / 1.03 ** 0.5 + 101.5 / 1.03),
    (series([], []), 0.03, None, 0.0),
    (series([], []), 0.03, 4, 0.0),
])
def test_ytm_price_worked_examples(cash_flow, ytm, frequency, expected):
    assert bf.ytm_price(cash_flow, ytm, frequency) == expected


def test_ytm_price_two_payments_at_their_yield_is_par():
    assert bf.ytm_price(TWO_PAYMENTS, 0.03, 2) == pytest.approx(100.0, abs=1e-12)


@pytest.mark.parametrize("cash_flow", [TWO_PAYMENTS, series([], [])])
def test_ytm_price_zero_frequency_divides_by_zero(cash_flow):
    with pytest.raises(ZeroDivisionError, match="float division by zero"):
        bf.ytm_price(cash_flow, 0.03, 0.0)


def test_ytm_price_missing_and_wrong_values():
    assert math.isnan(bf.ytm_price(TWO_PAYMENTS, 0.03, float("nan")))
    assert math.isnan(bf.ytm_price(TWO_PAYMENTS, float("nan"), 2))
    for ytm in (None, "0.03"):
        with pytest.raises(TypeError):
            bf.ytm_price(TWO_PAYMENTS, ytm, 2)
    with pytest.raises(TypeError):
        bf.ytm_price(TWO_PAYMENTS, 0.03, "2")
    with pytest.raises(TypeError):
        bf.ytm_price(None, 0.03, 2)
    with pytest.raises(TypeError):  # payment dates are no times to payment
        bf.ytm_price(series([1.0], pd.to_datetime(["2024-01-01"])), 0.03, 2)


def test_ytm_price_follows_the_python_formulas_on_random_flows():
    rng = np.random.default_rng(3)
    for _ in range(500):
        n = int(rng.integers(0, 40))
        frequency = [None, 1, 2, 4, 1.0][int(rng.integers(5))]
        times = np.sort(rng.uniform(0.001, 30, n))
        cash_flow = series(rng.uniform(0, 110, n), times)
        ytm = float(rng.uniform(-0.02, 0.12))
        assert bf.ytm_price(cash_flow, ytm, frequency) == reference_price(cash_flow, ytm, frequency)


# time to payment ------------------------------------------------------------------------------
@pytest.mark.parametrize("dates, date, times, amounts", [
    (["2023-06-30", "2023-12-31", "2024-06-30"], "2023-06-30", [184 / 365, 1.0], [2.0, 3.0]),
    (["2024-01-01"], "2023-01-01", [365 / 366], [1.0]),
    (["2000-12-31", "2100-12-31"], "2000-01-01", [365 / 366, 36889 / 365], [1.0, 2.0]),
    (["2022-01-01", "2023-01-01"], "2024-01-01", [], []),
], ids=["on_the_date_dropped", "payment_year_decides", "centuries", "all_past"])
def test_cash_flow_tenor_adjustment(dates, date, times, amounts):
    cash_flow = series(range(1, len(dates) + 1), pd.to_datetime(dates))
    got = bf.cash_flow_tenor_adjustment(cash_flow, T(date))
    pd.testing.assert_series_equal(got, series(amounts, pd.Index(times, dtype=float)))
    assert got.name is None and got.index.name is None


def test_cash_flow_tenor_adjustment_keeps_the_input_and_its_order():
    cash_flow = series([5.0, 1.0, 2.0], pd.to_datetime(["2025-01-01", "2020-01-01", "2024-01-01"]))
    before = cash_flow.copy()
    got = bf.cash_flow_tenor_adjustment(cash_flow, "2023-01-01")
    assert list(got) == [5.0, 2.0]
    pd.testing.assert_series_equal(cash_flow, before)
    with pytest.raises(TypeError):
        bf.cash_flow_tenor_adjustment(series([1.0], [0.5]), "2023-01-01")


# local schedules ------------------------------------------------------------------------------
def reference_cash_flow(info, prepayment, adjustment):
    """The schedule as plain pandas and relativedelta compute it."""
    par = info["par_value"]
    if info["coupon_method"] == "zero_coupon":
        tenor = (info["short_maturity_date"] - info["value_date"]).days / 365
        return pd.Series([par + par * (tenor * info["coupon_rate"])], index=[info["short_maturity_date"]]), True
    n = int(info["total_payment_number"] + 1) - 1
    if n < 1:
        return None, False
    dates = [info["value_date"] + relativedelta(months=int(i * info["coupon_interval"])) for i in range(1, n + 1)]
    if info["prepayment"]:
        prepayment = prepayment[prepayment.index <= info["short_maturity_date"]]
        if not prepayment.index.isin(dates).all():
            return None, False
    if adjustment is None:
        rates = pd.Series(info["coupon_rate"] / info["coupon_frequency"], index=dates)
    else:
        rates = adjustment["coupon_rate"].reindex(dates).shift(1)
        rates.iloc[0] = info["coupon_rate"]
        rates = rates.ffill().bfill() / info["coupon_frequency"]
    if not info["prepayment"]:
        principal = pd.Series(0.0, index=dates)
        principal.iloc[-1] = par
        return par * rates + principal, True
    residual = (par - prepayment["prepay_ratio"].cumsum() * par).reindex(dates).shift(1).ffill().fillna(par)
    principal = (prepayment["prepay_ratio"] * par).reindex(dates, fill_value=0.0)
    principal.iloc[-1] = residual.iloc[-1]
    return residual * rates + principal, True


def bond_row(value_date, frequency, periods, rate=0.04, *, zero=False, prepayment=False, maturity=None):
    value_date = T(value_date)
    interval = 12 / frequency if frequency else math.inf
    if maturity is None:
        maturity = value_date + relativedelta(months=int(interval * periods)) if frequency else value_date
    return pd.Series({"coupon_method": "zero_coupon" if zero else "fixed_rate", "value_date": value_date,
                      "short_maturity_date": T(maturity), "par_value": 100.0, "coupon_rate": rate,
                      "coupon_frequency": float(frequency), "coupon_interval": interval,
                      "total_payment_number": float(periods), "prepayment": prepayment})


def dated(column, dates, values):
    return pd.DataFrame({column: values}, index=pd.DatetimeIndex(pd.to_datetime(dates), name="date"))


def assert_same_schedule(got, expected):
    assert got[1] == expected[1]
    if expected[0] is None:
        assert got[0] is None
        return
    pd.testing.assert_series_equal(got[0], expected[0], check_names=False, check_freq=False, check_index_type=False,
                                   rtol=0, atol=0)
    assert got[0].index.equals(pd.DatetimeIndex(expected[0].index))


@pytest.mark.parametrize("row, prepayment, adjustment, dates, amounts", [
    (bond_row("2020-01-01", 0, 0, 0.03, zero=True, maturity="2021-01-01"), None, None,
     ["2021-01-01"], [100 + 100 * (366 / 365 * 0.03)]),
    (bond_row("2020-01-01", 0, 0, 0.0, zero=True, maturity="2021-01-01"), None, None, ["2021-01-01"], [100.0]),
    (bond_row("2020-08-31", 2, 4, 0.03), None, None,
     ["2021-02-28", "2021-08-31", "2022-02-28", "2022-08-31"], [1.5, 1.5, 1.5, 101.5]),
    (bond_row("2020-03-01", 1, 3), None, None, ["2021-03-01", "2022-03-01", "2023-03-01"], [4.0, 4.0, 104.0]),
    (bond_row("2020-01-15", 2, 4, 0.03), None, dated("coupon_rate", ["2021-01-15"], [0.05]),
     ["2020-07-15", "2021-01-15", "2021-07-15", "2022-01-15"], [1.5, 1.5, 2.5, 102.5]),
    (bond_row("2020-06-30", 1, 4, prepayment=True), dated("prepay_ratio", ["2022-06-30", "2023-06-30"], [0.2, 0.3]),
     None, ["2021-06-30", "2022-06-30", "2023-06-30", "2024-06-30"], [4.0, 24.0, 33.2, 52.0]),
], ids=["zero_coupon", "zero_coupon_no_rate", "month_end", "annual", "reset", "instalments"])
def test_calc_cash_flow_worked_examples(row, prepayment, adjustment, dates, amounts):
    flow, regular = bf.calc_cash_flow(row, prepayment, adjustment)
    assert regular is True
    pd.testing.assert_series_equal(flow, series(amounts, pd.DatetimeIndex(pd.to_datetime(dates))),
                                   check_freq=False, atol=1e-12)


@pytest.mark.parametrize("row, prepayment", [
    (bond_row("2020-06-30", 1, 4, prepayment=True), dated("prepay_ratio", ["2022-07-01"], [0.2])),
    (bond_row("2020-06-30", 1, 0), None),
    (bond_row("2020-06-30", 1, -2), None),
    # A coupon method other than zero-coupon with a frequency of 0 has no coupon date either.
    (bond_row("2020-06-30", 0, 0), None),
], ids=["instalment_off_coupon_date", "no_coupon_date", "negative_count", "fixed_rate_without_frequency"])
def test_calc_cash_flow_gives_no_schedule(row, prepayment):
    assert bf.calc_cash_flow(row, prepayment, None) == (None, False)


def test_calc_cash_flow_errors():
    with pytest.raises(ValueError):  # 12 / 5 months is no whole number of months
        bf.calc_cash_flow(bond_row("2020-06-30", 5, 3), None, None)
    with pytest.raises(ValueError):
        bf.calc_cash_flow(bond_row("2020-01-15", 2, 4), None,
                          dated("coupon_rate", ["2021-01-15", "2021-01-15"], [0.05, 0.06]))
    with pytest.raises(KeyError):
        bf.calc_cash_flow(bond_row("2020-01-15", 2, 4).drop("par_value"), None, None)


def random_bond(rng):
    """A bond row with its instalments and resets: frequencies 1, 2, 4 or zero-coupon, value dates
    often on a month end or a leap day, amortising, with resets on and off its coupon dates."""
    year = int(rng.integers(1995, 2040))
    month = int(rng.integers(1, 13))
    day = [31, 30, 29, 28, int(rng.integers(1, 29))][int(rng.integers(5))]
    if month == 2 and day > 28:
        year, day = 2024 if day == 29 else year, min(day, 29 if year % 4 == 0 else 28)
    day = min(day, pd.Period(f"{year}-{month:02d}").days_in_month)
    value_date = T(year, month, day)
    if rng.random() < 0.15:
        maturity = value_date + pd.Timedelta(days=int(rng.integers(30, 4000)))
        return bond_row(value_date, 0, 0, float(rng.uniform(0, 0.06)), zero=True, maturity=maturity), None, None
    frequency = [1, 2, 4][int(rng.integers(3))]
    periods = int(rng.integers(1, 40))
    row = bond_row(value_date, frequency, periods, float(rng.uniform(0.005, 0.08)))
    dates = [value_date + relativedelta(months=int(i * 12 / frequency)) for i in range(1, periods + 1)]
    adjustment = prepayment = None
    if rng.random() < 0.4:
        picked = sorted(set(rng.choice(len(dates), int(rng.integers(1, 4)))))
        change_dates = [dates[i] + pd.Timedelta(days=int(rng.integers(0, 2))) for i in picked]
        if len(set(change_dates)) == len(change_dates):
            adjustment = dated("coupon_rate", change_dates, rng.uniform(0.01, 0.08, len(change_dates)))
    if rng.random() < 0.4 and periods > 2:
        picked = sorted(rng.choice(periods - 1, min(periods - 1, int(rng.integers(1, 4))), replace=False))
        ratios = rng.dirichlet(np.ones(len(picked) + 1))[:-1]
        pay_dates = [dates[i] + pd.Timedelta(days=int(rng.random() < 0.1)) for i in picked]
        prepayment = dated("prepay_ratio", pay_dates, ratios)
        row["prepayment"] = True
    return row, prepayment, adjustment


def test_calc_cash_flow_matches_relativedelta_schedules_on_random_bonds():
    rng = np.random.default_rng(11)
    for _ in range(400):
        row, prepayment, adjustment = random_bond(rng)
        expected = reference_cash_flow(row, prepayment, adjustment)
        assert_same_schedule(bf.calc_cash_flow(row, prepayment, adjustment), expected)


@pytest.mark.parametrize("changes, base, expected", [
    ({"2021-01-15": 0.05}, 0.03, [0.015, 0.015, 0.025, 0.025]),
    ({"2020-12-01": 0.05}, 0.03, [0.015, 0.015, 0.015, 0.015]),
    ({"2020-07-15": 0.05}, np.nan, [0.025, 0.025, 0.025, 0.025]),
], ids=["on_a_coupon_date", "between_coupon_dates", "missing_base_rate"])
def test_get_coupon_rates(changes, base, expected):
    dates = [T("2020-07-15"), T("2021-01-15"), T("2021-07-15"), T("2022-01-15")]
    info = pd.Series({"coupon_rate": base, "coupon_frequency": 2.0})
    got = bf.get_coupon_rates(info, dates, dated("coupon_rate", list(changes), list(changes.values())))
    pd.testing.assert_series_equal(got, pd.Series(expected, index=pd.DatetimeIndex(dates), name="coupon_rate"),
                                   check_freq=False)


# maturities implied by ChinaBond --------------------------------------------------------------
def test_get_chinabond_short_maturity_date():
    info = pd.DataFrame({
        "value_date": pd.to_datetime(["2021-01-10", "2021-01-10", "2020-01-31", "2021-01-10", None]),
        "short_ttm": [1.625, 1.375, 1 / 12 - 2 / 365, 1.0, 1.0],
        "coupon_frequency": [2.0, 1.0, 4.0, 0.0, 1.0],
        "coupon_interval": [6.0, 12.0, 3.0, math.inf, 12.0],
    }, index=pd.Index(["a", "b", "c", "zero", "no_value_date"], name="order_book_id"))
    got = bf.get_chinabond_short_maturity_date(info, T("2022-01-10"))
    # 31.5 months round to 32, 28.5 to 28; the month-end clips to February's last day.
    expected = [T("2023-09-10"), T("2023-05-10"), T("2020-01-31") + relativedelta(months=24)]
    pd.testing.assert_series_equal(got, pd.Series(expected, index=info.index[:3]))
    assert bf.get_chinabond_short_maturity_date(info.iloc[3:], T("2022-01-10")).empty


def test_get_chinabond_short_maturity_date_matches_relativedelta():
    rng = np.random.default_rng(5)
    value_dates = pd.to_datetime(rng.integers(0, 15000, 300), unit="D", origin="2000-01-31")
    info = pd.DataFrame({"value_date": value_dates, "short_ttm": rng.uniform(0, 30, 300),
                         "coupon_frequency": 1.0, "coupon_interval": 12.0})
    date = T("2041-06-30")
    got = bf.get_chinabond_short_maturity_date(info, date)
    terms = info["short_ttm"] + (date - info["value_date"]).dt.days / 365
    months = (terms * 12).round()
    expected = [v + relativedelta(months=int(m)) for v, m in zip(info["value_date"], months)]
    assert list(got) == expected


# exercise dates -------------------------------------------------------------------------------
OPTIONS = pd.DataFrame({
    "order_book_id": ["a", "a", "b", "c", "c", "d", "d"],
    "exec_date": pd.to_datetime(["2023-06-01", "2025-06-01", None, "2020-01-01", None, None, "2030-01-01"]),
}, index=[4, 9, 1, 0, 2, 3, 5])


@pytest.mark.parametrize("date, expected", [
    (None, {"a": "2023-06-01", "b": None, "c": "2020-01-01", "d": "2030-01-01"}),
    ("2024-01-01", {"a": "2025-06-01", "b": None, "c": None, "d": "2030-01-01"}),
    ("2025-06-01", {"a": "2025-06-01", "b": None, "c": None, "d": "2030-01-01"}),
    ("2025-06-02", {"b": None, "c": None, "d": "2030-01-01"}),
])
def test_find_future_exec_date(date, expected):
    got = bf.find_future_exec_date(OPTIONS, None if date is None else T(date))
    want = pd.Series(pd.to_datetime(list(expected.values())),
                     index=pd.Index(list(expected), name="order_book_id"), name="exec_date")
    pd.testing.assert_series_equal(got, want)


def test_find_future_exec_date_of_nothing():
    assert bf.find_future_exec_date(OPTIONS.iloc[:0]).empty
    with pytest.raises(AttributeError):
        bf.find_future_exec_date(None)


# the timing decorator -------------------------------------------------------------------------
def collect_data(x, *, y=0):
    return x + y


class Failure(Exception):
    pass


def test_profile_logs_one_line_per_call_and_passes_everything_through(caplog, monkeypatch):
    # The clock reads 10.0 and 11.5 around the first call, then stands still (logging reads it too).
    readings = iter([10.0, 11.5])
    monkeypatch.setattr("time.time", lambda: next(readings, 20.0))
    timed = bf.profile(collect_data)
    with caplog.at_level(logging.DEBUG, logger="root"):
        assert timed(1, y=2) == 3
        failure = Failure()

        def fails():
            raise failure

        with pytest.raises(Failure) as raised:
            bf.profile(fails)()
    assert raised.value is failure
    lines = [r.getMessage() for r in caplog.records if r.name == "root"]
    assert lines == ["collect_data cost 1.5 seconds",
                     "test_profile_logs_one_line_per_call_and_passes_everything_through.<locals>.fails cost 0.0 seconds"]
    assert all(r.levelno == logging.DEBUG for r in caplog.records if r.name == "root")


def test_profile_binds_as_a_method():
    class Holder:
        def get(self, value):
            return self, value

    Holder.get = bf.profile(Holder.get)
    holder = Holder()
    assert holder.get(value=3) == (holder, 3)
