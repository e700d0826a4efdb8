import datetime
import logging
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.context import analysis_context
from kestrum.analysis.stock_factor.const import COUNTRY_FACTORS, STYLE_FACTORS
from kestrum.const import (AssetType, BarraIndustryMapping, BenchmarkType, BrinsonStandard,
                           MongoCollections, StockFactorModel)
from kestrum.utils import debug
from kestrum.utils.dates import to_timestamp
from kestrum.utils.pandas_util import append_level_in_multi_index, maybe_reindex, shift1_by_trading_date, to_dates
from movarex import Market

D = pd.Timestamp


def test_constants_are_plain_strings_with_their_helpers():
    for cls in (AssetType, BenchmarkType, BrinsonStandard, MongoCollections, StockFactorModel,
                BarraIndustryMapping):
        assert cls.members() and all(type(m) is str for m in cls.members())
        assert len(set(cls.members())) == len(cls.members())
    assert BenchmarkType.INDEX == "index" and BarraIndustryMapping.SW2021 == "sw2021"
    assert BenchmarkType.contains("mixed_index") and not BenchmarkType.contains("stock")
    assert not BenchmarkType.contains(None)
    assert {AssetType.chinese(a) for a in AssetType.members()}.__len__() == len(AssetType.members())
    assert AssetType.chinese(AssetType.CASH) == "现金"
    assert not set(AssetType.equity()) & {AssetType.CONVERTIBLE, AssetType.FUTURES, AssetType.BOND,
                                          AssetType.PUBLIC_FUND, AssetType.OPTION, AssetType.CASH}
    assert "comovement" in COUNTRY_FACTORS and not STYLE_FACTORS & COUNTRY_FACTORS


@pytest.fixture
def market(use_market):
    return use_market(Market(["2023-12-29", "2024-01-02", "2024-01-03", "2024-01-05", "2024-01-08"]))


@pytest.mark.parametrize("right, expected", [
    (True, ["2024-01-08", "2024-01-03", "2024-01-05"]),
    (False, ["2024-01-03", "2023-12-29", "2024-01-03"]),
])
def test_shift1_by_trading_date_keeps_length_and_order(market, right, expected):
    dates = pd.DatetimeIndex(["2024-01-05", "2024-01-02", "2024-01-04"], name="date")
    got = shift1_by_trading_date(dates, right=right)
    assert list(got) == [D(d) for d in expected] and got.name == "date"
    assert list(shift1_by_trading_date(list(dates), right=right)) == [D(d) for d in expected]


@pytest.mark.parametrize("date, right", [("2024-01-08", True), ("2023-12-29", False)])
def test_shift1_past_the_calendar_is_an_error(market, date, right):
    with pytest.raises(ValueError, match="trading date"):
        shift1_by_trading_date([D(date)], right=right)


@pytest.mark.parametrize("dates, expected", [
    (["2024-01-03", "2024-01-04"], [2.0, np.nan]),
    (["2024-01-02", "2024-01-03"], [1.0, 2.0]),  # already on the dates: still the dates' own index
])
def test_maybe_reindex_gives_a_new_series_on_exactly_the_dates(dates, expected):
    s = pd.Series([1.0, 2.0], index=pd.DatetimeIndex(["2024-01-02", "2024-01-03"]))
    target = pd.DatetimeIndex(dates, name="date")
    got = maybe_reindex(s, target)
    pd.testing.assert_series_equal(got, pd.Series(expected, index=target))
    got.iloc[0] = 9.0
    assert s.iloc[0] == 1.0


@pytest.mark.parametrize("index", [
    pd.MultiIndex.from_tuples([(D("2024-01-02"), "a"), (D("2024-01-02"), "b")], names=["date", "order_book_id"]),
    pd.Index(["a", "b"], name="order_book_id"),
])
def test_append_level_in_multi_index(index):
    got = append_level_in_multi_index(index, "asset_type", "stock")
    assert got.names[-1] == "asset_type" and got.nlevels == index.nlevels + 1
    assert list(got.get_level_values("asset_type")) == ["stock", "stock"]
    assert list(got.droplevel("asset_type")) == list(index)


@pytest.mark.parametrize("value", [
    D("2024-01-02"), "2024-01-02", "20240102", 20240102, np.int64(20240102), datetime.date(2024, 1, 2),
    datetime.datetime(2024, 1, 2, 15, 30), np.datetime64("2024-01-02T10:00"),
    # At their own wall-clock time: in UTC the first is already the 3rd, the second still the 1st.
    D("2024-01-02 23:30", tz="America/New_York"), D("2024-01-02 00:30", tz="Asia/Shanghai"),
])
def test_a_date_reads_as_the_midnight_of_its_calendar_day(value):
    stamp = to_timestamp(value)
    assert stamp == D("2024-01-02") and stamp.tzinfo is None and stamp.unit == "ns"


@pytest.mark.parametrize("value, error", [
    (None, TypeError), (pd.NaT, ValueError), (float("nan"), ValueError), (np.datetime64("NaT"), ValueError),
    (True, TypeError), (1.5, TypeError), (2024, ValueError), ("no date", ValueError), ("2300-01-01", ValueError),
])
def test_what_is_no_date_is_refused_naming_the_argument(value, error):
    with pytest.raises(error, match="^start_date"):
        to_timestamp(value, "start_date")


def test_many_dates_keep_their_order_and_name():
    aware = pd.Series(pd.date_range("2024-01-02 23:00", periods=2, tz="America/New_York"))
    assert list(to_dates(aware)) == [D("2024-01-02"), D("2024-01-03")]
    named = to_dates(pd.DatetimeIndex(["2024-01-03 12:00", "2024-01-02"], name="date"))
    assert list(named) == [D("2024-01-03"), D("2024-01-02")] and named.name == "date"
    assert list(to_dates([20240103, "2024-01-02"])) == [D("2024-01-03"), D("2024-01-02")]
    with pytest.raises(TypeError, match=r"^dates\[1\] must be a date, got None"):
        to_dates(["2024-01-02", None])
    # A partial day is kept where a period's length floors it.
    assert to_timestamp(D("2024-01-02 18:00", tz="Asia/Shanghai"), keep_time=True) == D("2024-01-02 18:00")


def test_the_package_reads_dates_without_the_market_clients_private_modules():
    # A real client has no movarex._dates: the package's services must load without it.
    code = ("import sys, movarex; sys.modules['movarex._dates'] = None; "
            "import kestrum.utils.pandas_util, kestrum.analysis.cache")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def test_debug_assertions():
    debug.assert_sequence_equal([D("2024-01-02")], [D("2024-01-02").to_pydatetime()], check_type=False)
    with pytest.raises(AssertionError, match="type"):
        debug.assert_sequence_equal([D("2024-01-02")], [D("2024-01-02").to_pydatetime()])
    with pytest.raises(AssertionError, match="length"):
        debug.assert_sequence_equal([1], [1, 2], check_type=False)
    debug.assert_every_element_equal(pd.Series([1.0, 1.0 + 1e-12]), 1.0)
    with pytest.raises(AssertionError):
        debug.assert_every_element_equal([1.0, np.nan], 1.0)
    with pytest.raises(AssertionError):
        debug.assert_index_equal(pd.Index([1], name="a"), pd.Index([1], name="b"))
    debug.assert_index_equal(pd.Index([1], name="a"), pd.Index([1], name="b"), check_names=False)


def test_context_store_lives_only_inside_an_analysis(caplog):
    assert not analysis_context
    analysis_context.set_data("velmora", 1)
    assert analysis_context.get_data("velmora") is None
    with analysis_context.analysis() as ctx:
        assert ctx
        assert ctx.get_data("velmora") is None
        ctx.set_data("velmora", "object")
        assert ctx.get_data("velmora") == "object"
        with caplog.at_level(logging.DEBUG, logger="kestrum.analysis"):
            ctx.logger.debug("benchmark_info: x")
            ctx.logger.warn("no valuation at date %s", "2024-01-02")
        assert ctx.records == [("DEBUG", "benchmark_info: x"), ("WARNING", "no valuation at date 2024-01-02")]
    assert "no valuation at date 2024-01-02" in caplog.text
    assert not analysis_context and analysis_context.get_data("velmora") is None


def test_context_logger_takes_debug_lines_when_an_analysis_keeps_them_or_the_logger_writes_them(caplog):
    logger = analysis_context.logger
    with caplog.at_level(logging.INFO, logger="kestrum.analysis"):
        assert not logger.isEnabledFor(logging.DEBUG)
        with analysis_context.analysis():
            assert logger.isEnabledFor(logging.DEBUG)
    with caplog.at_level(logging.DEBUG, logger="kestrum.analysis"):
        assert logger.isEnabledFor(logging.DEBUG)


def test_progress_scope_reports_stages_and_never_swallows():
    events = []
    with analysis_context.analysis(progress=events.append):
        with pytest.raises(KeyError):
            with analysis_context.do(progress_count=4, name="bond_factor_analysis"):
                analysis_context.report_progress("组合分析")
                raise KeyError("boom")
        assert analysis_context  # the analysis stays open after the scope
    assert [(e["event"], e["scope"], e["stage"], e["text"]) for e in events] == [
        ("start", "bond_factor_analysis", 0, None),
        ("stage", "bond_factor_analysis", 1, "组合分析"),
        ("end", "bond_factor_analysis", 1, None),
    ]


def test_progress_scope_opens_an_analysis_for_its_own_duration():
    with analysis_context.do(progress_count=2, name="x"):
        assert analysis_context
        analysis_context.set_data("k", 1)
        assert analysis_context.get_data("k") == 1
    assert not analysis_context and analysis_context.get_data("k") is None


def test_a_failing_progress_callback_leaves_no_scope_behind():
    events = []

    def sink(event):
        events.append(event)
        if len(events) == 1:
            raise RuntimeError("sink down")

    with analysis_context.analysis(progress=sink):
        with pytest.raises(RuntimeError, match="sink down"):
            with analysis_context.do(progress_count=4, name="bond_factor_analysis"):
                pass
        analysis_context.report_progress("组合分析")
    assert events[-1]["scope"] is None
