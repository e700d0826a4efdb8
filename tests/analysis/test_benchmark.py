import functools
import logging
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

import _helpers
from kestrum.analysis import benchmark
from kestrum.analysis.benchmark import (
    _get_index_returns, get_benchmark_daily_holding_return, get_benchmark_daily_holding_return_live,
    get_benchmark_daily_return, get_benchmark_daily_return_live, get_benchmark_weights,
    get_index_holding_return, get_index_holding_return_live, get_index_weights,
    get_yield_daily_returns, mongodb_cache_decorator)
from kestrum.const import AssetType, BenchmarkType, MongoCollections
from movarex import Market

D = pd.Timestamp
# Exchange days; the bank also works Saturday 2024-01-06 (a make-up day).
EXCHANGE = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09",
            "2024-01-10"]
BANK = EXCHANGE[:4] + ["2024-01-06"] + EXCHANGE[4:]
DAYS = pd.DatetimeIndex(EXCHANGE[1:], name="date")  # every day with a previous trading day
ALL_FOUR = [get_benchmark_daily_return, get_benchmark_daily_return_live,
            get_benchmark_daily_holding_return, get_benchmark_daily_holding_return_live]


class StrSub(str):
    pass


def long(table, value):
    """{id: [values by EXCHANGE day]} -> long rows."""
    rows = [(i, D(d), v) for i, values in table.items() for d, v in zip(EXCHANGE, values)
            if v is not None]
    return pd.DataFrame(rows, columns=["order_book_id", "date", value])


def index_weights(index_id, table):
    frame = long(table, "weight")
    return frame.assign(index_id=index_id)


@pytest.fixture
def market(use_market):
    rng = np.random.default_rng(1)
    stocks = {f"S{i}": list(rng.normal(0.001, 0.02, len(EXCHANGE))) for i in range(4)}
    stocks["S3"][3] = None  # no return on 2024-01-05
    bonds = {"B1": list(rng.normal(0.0002, 0.001, len(EXCHANGE)))}
    weights_a = {"S0": [0.5] * 7, "S1": [0.3] * 7, "S2": [0.2] * 4 + [None] * 3,
                 "S3": [None] * 4 + [0.2] * 3}
    weights_a["S0"][3] = 0.6  # Friday weights differ from Thursday's
    weights_a["S1"][3] = 0.2
    weights_b = {"S0": [0.7] * 7, "S1": [0.3] * 7}
    instruments = pd.DataFrame({
        "order_book_id": ["A.INDX", "B.INDX", "BI.INDX", "E.INDX", "B1"] + list(stocks),
        "type": ["INDX", "INDX", "INDX", "INDX", "Bond"] + ["CS"] * 4,
        "asset_type": [None] * 4 + [AssetType.BOND] + [AssetType.STOCK] * 4,
        "index_type": ["stock", "stock", "bond", "stock", None] + [None] * 4,
        "symbol": "x"})
    index_returns = {"A.INDX": [0.01, 0.02, -0.01, 0.005, 0.0, 0.01, 0.003],
                     "B.INDX": [0.0, -0.02, 0.01, None, 0.01, 0.0, 0.002]}
    return use_market(Market(
        EXCHANGE, BANK, instruments=instruments,
        returns=pd.concat([long(stocks, "return"), long(bonds, "return"), long(index_returns, "return")]),
        index_weights=pd.concat([index_weights("A.INDX", weights_a), index_weights("B.INDX", weights_b),
                                 index_weights("BI.INDX", {"B1": [1.0] * 7})]),
        bond_index_valuations=pd.DataFrame({
            "order_book_id": "BI.INDX",
            "date": pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-05", "2024-01-06",
                                    "2024-01-08", "2024-01-10"]),
            "price_eod": [100.0, 102.0, 101.0, 103.0, 104.0, 103.5]}),
        interbank_rates=pd.DataFrame({"code": "SHIBOR3M", "date": pd.to_datetime(["2024-01-04", "2024-01-08"]),
                                      "rate": [0.02, 0.03]}),
        yield_curve=pd.DataFrame({"date": pd.to_datetime(EXCHANGE), "1Y": 0.05, "10Y": 0.03})))


def reference_holding_return(market, index_id, days):
    """Sum over constituents of the previous exchange day's weight times the day's return."""
    w = market.table("index_weights").query("index_id == @index_id")
    w = w.pivot(index="date", columns="order_book_id", values="weight")
    r = market.table("returns").pivot(index="date", columns="order_book_id", values="return")
    cal = market.exchange_calendar
    previous = cal[cal.searchsorted(days) - 1]
    w = w.reindex(previous)
    w.index = days
    return (r.reindex(index=days, columns=w.columns) * w).sum(axis=1)


# ------------------------------------------------------------------------------------------------
# Index weights


@pytest.mark.parametrize("index_id, asset_type", [("A.INDX", AssetType.STOCK), ("BI.INDX", AssetType.BOND)])
def test_index_weights_are_stacked_with_the_asset_type_of_the_index(market, index_id, asset_type):
    got = get_index_weights(index_id, DAYS[2:4])
    assert got.name == "weight"
    assert list(got.index.names) == ["date", "order_book_id", "asset_type"]
    assert set(got.index.get_level_values("asset_type")) == {asset_type}
    expected = reference = market.table("index_weights").query("index_id == @index_id")
    reference = expected.pivot(index="date", columns="order_book_id", values="weight").loc[DAYS[2:4]]
    assert got.droplevel("asset_type").to_dict() == reference.stack().to_dict()


def test_index_weights_leave_out_non_constituents(market):
    got = get_index_weights("A.INDX", DAYS[2:4])  # S2 leaves, S3 joins on 2024-01-08
    assert [k[1] for k in got.index if k[0] == D("2024-01-05")] == ["S0", "S1", "S2"]
    assert [k[1] for k in got.index if k[0] == D("2024-01-08")] == ["S0", "S1", "S3"]


def test_mixed_benchmark_weights_come_index_by_index(market):
    dates = [D("2024-01-05")]
    got = get_benchmark_weights(BenchmarkType.MIXED_INDEX, {"A.INDX": 0.6, "B.INDX": 0.4}, dates)
    assert got.name == "weight"
    assert [k[1] for k in got.index] == ["S0", "S1", "S2", "S0", "S1"]
    np.testing.assert_allclose(got.to_numpy(), [0.36, 0.12, 0.12, 0.28, 0.12], atol=1e-15)
    single = get_benchmark_weights(BenchmarkType.INDEX, "A.INDX", dates)
    pd.testing.assert_series_equal(single, get_index_weights("A.INDX", dates))


@pytest.mark.parametrize("benchmark_type", [BenchmarkType.YIELD_RATE, BenchmarkType.CASH, "other"])
def test_benchmark_weights_of_other_types_are_not_implemented(market, benchmark_type):
    with pytest.raises(NotImplementedError) as info:
        get_benchmark_weights(benchmark_type, "A.INDX", DAYS)
    assert info.value.args == (benchmark_type,)


@pytest.mark.parametrize("call", [
    lambda: get_index_weights(None, DAYS),
    lambda: get_index_weights(StrSub("A.INDX"), DAYS),
    lambda: get_benchmark_weights(None, "A.INDX", DAYS),
    lambda: get_benchmark_weights(BenchmarkType.INDEX, 1, DAYS),
    lambda: get_index_holding_return(None, DAYS),
    lambda: get_index_holding_return_live(StrSub("A.INDX"), DAYS),
    lambda: get_benchmark_daily_holding_return(BenchmarkType.MIXED_INDEX, {1: 1.0}, DAYS),
])
def test_identifiers_and_types_must_be_exact_strings(market, call):
    with pytest.raises(TypeError, match=r"^Argument '\w+' has incorrect type \(expected str, got \w+\)$"):
        call()


# ------------------------------------------------------------------------------------------------
# Index holding returns


@pytest.mark.parametrize("getter", [get_index_holding_return, get_index_holding_return_live])
def test_holding_return_is_previous_day_weights_times_returns(market, getter):
    got = getter("A.INDX", DAYS)
    assert got.name == "return"
    expected = reference_holding_return(market, "A.INDX", DAYS)
    np.testing.assert_allclose(got.to_numpy(), expected.to_numpy(), rtol=1e-12)
    assert list(got.index) == list(DAYS)


def test_monday_uses_friday_weights_and_missing_returns_add_nothing(market):
    r = market.returns_wide
    monday, tuesday = D("2024-01-08"), D("2024-01-09")
    got = get_index_holding_return("A.INDX", [monday, tuesday])
    # Friday's weights (S0 0.6, S1 0.2, S2 0.2) earn Monday's returns.
    assert got[monday] == pytest.approx(0.6 * r.at[monday, "S0"] + 0.2 * r.at[monday, "S1"]
                                        + 0.2 * r.at[monday, "S2"], rel=1e-12)
    # S3 holds a weight on Monday but has a return on Tuesday only; S2 left the index.
    assert got[tuesday] == pytest.approx(0.5 * r.at[tuesday, "S0"] + 0.3 * r.at[tuesday, "S1"]
                                         + 0.2 * r.at[tuesday, "S3"], rel=1e-12)


def test_bond_index_holding_return_uses_bond_weights_and_returns(market):
    got = get_index_holding_return("BI.INDX", DAYS)
    np.testing.assert_allclose(got.to_numpy(), market.returns_wide["B1"].reindex(DAYS).to_numpy(),
                               rtol=1e-12)


def test_holding_return_moves_the_dates_back_before_testing_for_a_bond_index(market, monkeypatch):
    from kestrum.analysis import benchmark

    calls = []
    for name in ("shift1_by_trading_date", "maybe_bond_index"):
        def spy(*args, __name=name, __real=getattr(benchmark, name), **kwargs):
            calls.append(__name)
            return __real(*args, **kwargs)
        monkeypatch.setattr(benchmark, name, spy)
    get_index_holding_return("A.INDX", DAYS)
    assert calls == ["shift1_by_trading_date", "maybe_bond_index"]


@pytest.mark.parametrize("getter", [get_index_holding_return, get_index_holding_return_live])
def test_index_without_weights_gives_float_zeros(market, getter):
    got = getter("E.INDX", DAYS[:3])
    pd.testing.assert_series_equal(got, pd.Series(0.0, index=DAYS[:3], name="return"))


# ------------------------------------------------------------------------------------------------
# Index and yield daily returns


def test_bond_index_return_counts_valuations_on_bank_only_days(market):
    # 2024-01-06 is a bank trading day outside the exchange dates: its price change must not be lost.
    dates = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09",
                              "2024-01-10"])
    got = _get_index_returns("BI.INDX", dates)
    assert got.name == "return" and list(got.index) == list(dates)
    expected = [102 / 100 - 1, 0.0, 101 / 102 - 1, 104 / 101 - 1, 0.0, 103.5 / 104 - 1]
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=1e-12)
    assert (1 + got).prod() == pytest.approx(103.5 / 100.0, rel=1e-12)


def test_bond_index_return_is_zero_before_any_valuation_or_without_valuations(market, monkeypatch):
    import movarex.bond
    late = pd.DataFrame({"price_eod": [50.0, 55.0]}, index=pd.MultiIndex.from_tuples(
        [("BI.INDX", D("2024-01-04")), ("BI.INDX", D("2024-01-05"))], names=["order_book_id", "date"]))
    monkeypatch.setattr(movarex.bond, "get_index_valuation", lambda *a, **k: late)
    got = _get_index_returns("BI.INDX", DAYS[:3])
    np.testing.assert_allclose(got.to_numpy(), [0.0, 0.0, 0.1], atol=1e-12)
    monkeypatch.setattr(movarex.bond, "get_index_valuation", lambda *a, **k: None)
    got = get_benchmark_daily_return("index", "BI.INDX", DAYS[:3])
    pd.testing.assert_series_equal(got, pd.Series(0.0, index=DAYS[:3], name="return"))


def test_equity_index_return_keeps_missing_values(market):
    got = _get_index_returns("B.INDX", DAYS)
    assert got.name == "return"
    assert np.isnan(got[D("2024-01-05")]) and got[D("2024-01-04")] == 0.01


@pytest.mark.parametrize("code, expected, name", [
    ("YIELD1Y", [1.05 ** (1 / 365) - 1] * 3, "return"),
    ("SHIBOR3M", [np.nan, 1.02 ** (1 / 365) - 1, 1.02 ** (1 / 365) - 1], "return"),
    ("SHIBOR1W", [0.0, 0.0, 0.0], "returns"),
])
def test_yield_daily_returns(market, code, expected, name):
    dates = DAYS[:3]
    got = get_yield_daily_returns(code, dates)
    assert got.name == name and list(got.index) == list(dates)
    np.testing.assert_allclose(got.to_numpy(), expected, rtol=1e-15)


# ------------------------------------------------------------------------------------------------
# Benchmark daily and holding returns


@pytest.mark.parametrize("getter", ALL_FOUR)
def test_cash_and_yield_benchmarks_are_the_same_from_all_four(market, getter):
    got = getter(BenchmarkType.CASH, 0.002, DAYS[:3])
    pd.testing.assert_series_equal(got, pd.Series(0.002, index=DAYS[:3], name="return"))
    pd.testing.assert_series_equal(getter(BenchmarkType.YIELD_RATE, "YIELD10Y", DAYS),
                                   get_yield_daily_returns("YIELD10Y", DAYS))


@pytest.mark.parametrize("getter, dtype", list(zip(ALL_FOUR, ["float64", "float64", "int64", "int64"])))
def test_integer_cash_detail_keeps_its_dtype_only_in_holding_returns(market, getter, dtype):
    assert getter(BenchmarkType.CASH, 0, DAYS[:3]).dtype == dtype


@pytest.mark.parametrize("getter, member, name", [
    (get_benchmark_daily_return, _get_index_returns, "returns"),
    (get_benchmark_daily_holding_return, get_index_holding_return, "return"),
    (get_benchmark_daily_holding_return_live, get_index_holding_return_live, "return"),
])
def test_mixed_index_is_the_weighted_sum_of_its_members(market, getter, member, name):
    dates = DAYS[:2]
    got = getter(BenchmarkType.MIXED_INDEX, {"A.INDX": 0.6, "E.INDX": 0.4}, dates)
    expected = 0.6 * member("A.INDX", dates) + 0.4 * member("E.INDX", dates)
    assert got.name == name and list(got.index) == list(dates)
    np.testing.assert_allclose(got.to_numpy(), expected.to_numpy(), rtol=1e-12)
    empty = getter(BenchmarkType.MIXED_INDEX, {}, dates)
    pd.testing.assert_series_equal(empty, pd.Series(0.0, index=dates, name=name))


@pytest.mark.parametrize("getter", ALL_FOUR)
@pytest.mark.parametrize("share", [None, "0.5"])
def test_mixed_share_that_is_no_number_fails_as_arithmetic(market, getter, share):
    with pytest.raises(TypeError):
        getter(BenchmarkType.MIXED_INDEX, {"A.INDX": share}, DAYS[:2])


def test_member_missing_a_date_makes_the_mixed_sum_missing(market):
    got = get_benchmark_daily_return_live(BenchmarkType.MIXED_INDEX, {"A.INDX": 0.5, "B.INDX": 0.5}, DAYS)
    assert got.name == "returns"
    assert np.isnan(got[D("2024-01-05")])
    assert got[D("2024-01-04")] == pytest.approx(0.5 * 0.02 + 0.5 * -0.02, abs=1e-15)


MIXED = {"A.INDX": 0.6, "B.INDX": 0.4}


@pytest.mark.parametrize("dates", [
    [int(d.strftime("%Y%m%d")) for d in DAYS],  # the client's YYYYMMDD integers
    DAYS.tz_localize("Asia/Shanghai"),
    [d.strftime("%Y-%m-%d") for d in DAYS],
], ids=["yyyymmdd", "tz-aware", "text"])
@pytest.mark.parametrize("call", [
    lambda dates: get_yield_daily_returns("SHIBOR3M", dates),
    lambda dates: get_yield_daily_returns("YIELD1Y", dates),
    lambda dates: get_benchmark_daily_return(BenchmarkType.MIXED_INDEX, MIXED, dates),
    lambda dates: get_benchmark_daily_holding_return(BenchmarkType.MIXED_INDEX, MIXED, dates),
    lambda dates: get_benchmark_daily_holding_return_live(BenchmarkType.MIXED_INDEX, MIXED, dates),
    lambda dates: get_benchmark_daily_return(BenchmarkType.INDEX, "BI.INDX", dates),
], ids=["interbank", "yield-curve", "mixed", "mixed-holding", "mixed-holding-live", "bond-index"])
def test_dates_in_other_forms_read_as_the_market_reads_them(market, call, dates):
    got, expected = call(dates), call(DAYS)
    assert list(got.index) == list(DAYS)
    np.testing.assert_allclose(got.to_numpy(), expected.to_numpy(), rtol=1e-15)
    assert got.notna().sum() == expected.notna().sum() > 0


def test_index_benchmark_names(market):
    assert get_benchmark_daily_return("index", "A.INDX", DAYS).name == "return"
    live = get_benchmark_daily_return_live("index", "A.INDX", DAYS)
    assert live.name == "A.INDX"
    np.testing.assert_allclose(live.to_numpy(), [0.02, -0.01, 0.005, 0.0, 0.01, 0.003])
    pd.testing.assert_series_equal(get_benchmark_daily_holding_return("index", "A.INDX", DAYS),
                                   get_index_holding_return("A.INDX", DAYS))


def test_unknown_type_is_a_mixed_sum_for_daily_returns_only(market):
    detail = {"A.INDX": 1.0}
    got = get_benchmark_daily_return("other", detail, DAYS)
    np.testing.assert_allclose(got.to_numpy(), _get_index_returns("A.INDX", DAYS).to_numpy())
    for getter in (get_benchmark_daily_holding_return, get_benchmark_daily_holding_return_live):
        with pytest.raises(NotImplementedError) as info:
            getter("other", detail, DAYS)
        assert info.value.args == ("other",)
    with pytest.raises(AttributeError):
        get_benchmark_daily_return("other", "A.INDX", DAYS)


# ------------------------------------------------------------------------------------------------
# Index holding-return cache


def index_holding_return(order_book_id, dates):
    return get_index_holding_return(order_book_id, pd.DatetimeIndex(dates))


# A holding-return function that records the dates it is asked for.
Recorder = functools.partial(_helpers.Recorder, index_holding_return)


def test_decorated_function_shape():
    wrapper = mongodb_cache_decorator(Recorder())
    assert wrapper.__qualname__ == "mongodb_cache_decorator.<locals>.wrapper"
    assert wrapper.__annotations__ == {"order_book_id": "str", "return": "pd.Series"}
    other = mongodb_cache_decorator(user_func=Recorder())
    assert other is not wrapper
    with pytest.raises(TypeError):
        wrapper("A.INDX")
    with pytest.raises(TypeError, match="expected str, got NoneType"):
        wrapper(None, DAYS)


def test_cache_off_passes_straight_through(market, no_cache, caplog):
    sentinel = object()
    wrapper = mongodb_cache_decorator(lambda order_book_id, dates: sentinel)
    with caplog.at_level(logging.INFO, logger="kestrum"):
        assert wrapper("A.INDX", DAYS) is sentinel
    assert not caplog.records


def test_cache_computes_missing_dates_once_and_answers_from_the_database(market, cache_db, caplog):
    compute = Recorder()
    wrapper = mongodb_cache_decorator(compute)
    first = DAYS[1:4]  # 01-04, 01-05, 01-08
    with caplog.at_level(logging.INFO, logger="kestrum"):
        got = wrapper("A.INDX", first)
    assert compute.calls == [list(first)]
    assert got.name == "return" and got.index.name == "date" and list(got.index) == list(first)
    np.testing.assert_allclose(got.to_numpy(), get_index_holding_return("A.INDX", first).to_numpy(),
                               rtol=1e-12)
    assert [r.getMessage().split(" ")[0] for r in caplog.records] == ["read", "start", "finish"]

    caplog.clear()
    with caplog.at_level(logging.INFO, logger="kestrum"):
        again = wrapper("A.INDX", first)
    assert compute.calls == [list(first)]  # nothing computed the second time
    assert [r.getMessage() for r in caplog.records] == [
        "read mongodb benchmark cache BenchmarkDateSeriesCache(collection='benchmark_holding_returns')"]
    pd.testing.assert_series_equal(again, got)

    wider = DAYS[:5]
    wrapper("A.INDX", wider)
    assert compute.calls[1] == [D("2024-01-03"), D("2024-01-09")]  # only what is missing
    collection = cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS]
    assert collection.count_documents({"order_book_id": "A.INDX"}) == 5


def test_store_is_registered_with_the_module_constructor(market, cache_db, monkeypatch):
    from kestrum.analysis.cache import benchmark_cache_factory

    constructors = []
    real = benchmark_cache_factory.setdefault

    def spy(key, constructor):
        constructors.append((key, constructor))
        return real(key, constructor)

    monkeypatch.setattr(benchmark_cache_factory, "setdefault", spy)
    mongodb_cache_decorator(Recorder())("A.INDX", DAYS[:1])
    assert constructors == [("index_holding_returns", benchmark._construct_cache)]


def test_missing_span_is_extended_to_trading_days_and_never_duplicated(market, cache_db, caplog):
    compute = Recorder()
    wrapper = mongodb_cache_decorator(compute)
    friday, saturday, sunday, monday = D("2024-01-05"), D("2024-01-06"), D("2024-01-07"), D("2024-01-08")
    wrapper("A.INDX", [friday])
    with caplog.at_level(logging.INFO, logger="kestrum"):
        got = wrapper("A.INDX", [sunday, monday])  # starts on a closed day: Friday is added
    assert list(got.index) == [sunday, monday]
    assert compute.calls[1] == [friday, sunday, monday]
    start, finish = [r for r in caplog.records if r.getMessage().startswith(("start", "finish"))]
    assert start.args == ("A.INDX", sunday, monday)
    assert finish.args[1:] == (friday, monday, friday.to_pydatetime(), monday.to_pydatetime())

    wrapper("A.INDX", [D("2024-01-04"), saturday])  # ends on a closed day: Monday is added
    assert compute.calls[2] == [D("2024-01-04"), saturday, monday]
    collection = cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS]
    for day in (friday, monday):  # each computed twice, stored once
        assert collection.count_documents({"order_book_id": "A.INDX", "date": day.to_pydatetime()}) == 1


def test_concurrent_misses_of_the_same_dates_all_succeed_and_store_each_date_once(market, cache_db):
    wrapper = mongodb_cache_decorator(Recorder())
    # A few writers: the test server stalls under six or more bulk upserts at once.
    start = threading.Barrier(4, timeout=30)

    def call(_):
        start.wait()
        return wrapper("A.INDX", DAYS)

    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(call, range(4)))
    for got in results:
        pd.testing.assert_series_equal(got, results[0])
    collection = cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS]
    assert collection.count_documents({"order_book_id": "A.INDX"}) == len(DAYS)


@pytest.mark.parametrize("values", [[np.inf, -np.inf, 0.01, np.nan, 0.02, 0.0], [np.nan] * 6],
                         ids=["infinite", "all missing"])
def test_values_without_a_stored_form_are_saved_and_read_back_as_float_nan(market, cache_db, values):
    computed = pd.Series(values, index=DAYS, name="return")
    got = mongodb_cache_decorator(lambda order_book_id, dates: computed.reindex(dates))("A.INDX", DAYS)
    pd.testing.assert_series_equal(got, computed.where(np.isfinite(computed)), check_freq=False)
    assert cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS].count_documents({}) == len(DAYS)
