import contextlib
import math
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

from kestrum.analysis import benchmark, velmora
from kestrum.analysis.context import analysis_context
from kestrum.analysis.velmora import (Velmora, checked_benchmark_info, get_velmora_from_context,
                                     prepare_virtual_holding)
from kestrum.const import AssetType, BenchmarkType
from kestrum.exceptions import InvalidInput
from kestrum.marketdata import daily_return_data
from movarex import Market

D = pd.Timestamp
EXCHANGE = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08",
                           "2024-01-09", "2024-01-10"])
INDEX_INFO = {"type": BenchmarkType.INDEX, "detail": "A.INDX"}
FORMAT_ERROR = "基准格式有误: "
WEIGHTS_ERROR = "混合指数基准权重之和不为100%"


class DictSub(dict):
    pass


def returns_table(table):
    return pd.DataFrame([(i, d, v) for i, values in table.items() for d, v in zip(EXCHANGE, values)
                         if v is not None], columns=["order_book_id", "date", "return"])


@pytest.fixture
def market(use_market):
    returns = {"S1": [0.0, 0.01, 0.02, -0.01, 0.03, 0.0, 0.01],
               "S2": [0.0, -0.02, 0.01, None, 0.02, 0.01, 0.0],
               "B1": [0.0, 0.001, 0.002, 0.003, 0.004, 0.005, 0.006],
               "C1": [0.0001] * 7,
               "A.INDX": [0.0, 0.005, 0.01, -0.005, 0.02, 0.0, 0.001]}
    weights = pd.DataFrame({"index_id": "A.INDX", "date": EXCHANGE.repeat(2),
                            "order_book_id": ["S1", "S2"] * 7, "weight": [0.5, 0.5] * 7})
    return use_market(Market(EXCHANGE, returns=returns_table(returns), index_weights=weights))


def holdings(rows):
    """[(position date, id, asset type, weight)] -> DailyWeights."""
    index = pd.MultiIndex.from_tuples([(D(d), i, t) for d, i, t, _ in rows],
                                      names=["date", "order_book_id", "asset_type"])
    return pd.Series([w for *_, w in rows], index=index)


PORTFOLIO = [("2024-01-02", "S1", AssetType.STOCK, 0.6), ("2024-01-02", "B1", AssetType.BOND, 0.4),
             ("2024-01-03", "S1", AssetType.STOCK, 0.5), ("2024-01-03", "S2", AssetType.STOCK, 0.5),
             ("2024-01-05", "S2", AssetType.STOCK, 0.7), ("2024-01-05", "C1", AssetType.CASH, 0.3)]


# ------------------------------------------------------------------------------------------------
# Benchmark description


@pytest.mark.parametrize("info, expected", [
    ({"type": "index", "detail": "A.INDX"}, ("A.INDX", "index", "A.INDX")),
    ({"type": "index", "detail": "A.INDX", "name": "沪深300"}, ("沪深300", "index", "A.INDX")),
    ({"type": "index", "detail": "A.INDX", "name": ""}, ("", "index", "A.INDX")),
    ({"type": "index", "detail": "A.INDX", "name": None, "extra": 1}, ("A.INDX", "index", "A.INDX")),
    ({"type": "cash", "detail": 0}, ("0.0", "cash", 0.0)),
    ({"type": "cash", "detail": True}, ("1.0", "cash", 1.0)),
    ({"type": "cash", "detail": np.float64(0.25)}, ("0.25", "cash", 0.25)),  # a float subclass
    ({"type": "yield_rate", "detail": "YIELD1Y"}, ("YIELD1Y", "yield_rate", "YIELD1Y")),
    ({"type": "mixed_index", "detail": {"A": 0.5, "B": 0.5}}, ("{'A': 0.5, 'B': 0.5}", "mixed_index", {"A": 0.5, "B": 0.5})),
    ({"type": "mixed_index", "detail": {"A": 0.5, "B": 0.501}}, None),
])
def test_valid_descriptions(info, expected):
    name, type_, detail = checked_benchmark_info(info)
    if expected is not None:
        assert (name, type_, detail) == expected
        assert type(detail) is type(expected[2])
    assert detail is info["detail"] or info["type"] == "cash"


def test_cash_float_detail_is_the_same_object_and_mixed_detail_is_not_copied():
    rate, mix = 0.0001, {"A": 1.0}
    assert checked_benchmark_info({"type": "cash", "detail": rate})[2] is rate
    assert checked_benchmark_info({"type": "mixed_index", "detail": mix})[2] is mix


@pytest.mark.parametrize("info, message", [
    ({"detail": "A.INDX"}, None),
    ({"type": "index"}, None),
    ({"type": "stock", "detail": "A.INDX"}, None),
    ({"type": "index", "detail": {"A": 1.0}}, None),
    ({"type": "yield_rate", "detail": 0.02}, None),
    ({"type": "mixed_index", "detail": ["A"]}, None),
    ({"type": "cash", "detail": "0.01"}, None),
    ({"type": "cash", "detail": math.nan}, None),
    ({"type": "cash", "detail": math.inf}, None),
    ({"type": "cash", "detail": -math.inf}, None),
    ({"type": "mixed_index", "detail": {"A": 0.5, "B": 0.4}}, WEIGHTS_ERROR),
    ({"type": "mixed_index", "detail": {"A": 0.5, "B": 0.499}}, WEIGHTS_ERROR),
    ({"type": "mixed_index", "detail": {}}, WEIGHTS_ERROR),
    ({"type": "mixed_index", "detail": {"A": 1.0, "B": math.nan}}, WEIGHTS_ERROR),
    ({"type": "mixed_index", "detail": {"A": math.inf, "B": -math.inf}}, WEIGHTS_ERROR),
])
def test_invalid_descriptions(info, message):
    with pytest.raises(InvalidInput) as raised:
        checked_benchmark_info(info)
    assert raised.value.args == (message or FORMAT_ERROR + str(info),)


def test_unaddable_mixed_weights_are_a_type_error():
    with pytest.raises(TypeError):
        checked_benchmark_info({"type": "mixed_index", "detail": {"A": 0.5, "B": "0.5"}})


TYPE_MESSAGE = "Argument 'benchmark_info' has incorrect type (expected dict, got {})"


@pytest.mark.parametrize("value, message", [
    (None, TYPE_MESSAGE.format("NoneType")),
    ([("type", "index")], TYPE_MESSAGE.format("list")),
    (DictSub(INDEX_INFO), TYPE_MESSAGE.format("DictSub") + ". Subclasses of built-in types are rejected."),
])
def test_description_must_be_exactly_a_dict(market, analysis, value, message):
    weights = holdings(PORTFOLIO)
    for call in (lambda: checked_benchmark_info(value), lambda: Velmora(weights, value),
                 lambda: get_velmora_from_context(weights, value)):
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message
    assert analysis.records == []  # refused before the debug line


# ------------------------------------------------------------------------------------------------
# Virtual holdings


@contextlib.contextmanager
def getter_replaced(table, position, getter):
    """The module's group table with one getter swapped for the duration."""
    saved = table[position]
    table[position] = (saved[0], getter)
    try:
        yield
    finally:
        table[position] = saved


def test_virtual_holdings_move_to_the_return_day(market):
    got = prepare_virtual_holding(holdings(PORTFOLIO))
    assert list(got.columns) == ["weight", "return"]
    assert list(got.index.names) == ["date", "order_book_id", "asset_type"]
    assert got.index.is_monotonic_increasing
    expected = {
        (D("2024-01-03"), "B1", "bond"): (0.4, 0.001), (D("2024-01-03"), "S1", "stock"): (0.6, 0.01),
        (D("2024-01-04"), "S1", "stock"): (0.5, 0.02), (D("2024-01-04"), "S2", "stock"): (0.5, 0.01),
        (D("2024-01-08"), "C1", "cash"): (0.3, 0.0001), (D("2024-01-08"), "S2", "stock"): (0.7, 0.02),
    }
    assert list(got.index) == list(expected)
    np.testing.assert_allclose(got.to_numpy(), list(expected.values()), rtol=1e-15)


def test_virtual_holding_levels_hold_only_the_labels_in_use(market):
    got = prepare_virtual_holding(holdings(PORTFOLIO).iloc[2:4])  # S1, S2 as stocks on one day
    assert [list(level) for level in got.index.levels] == [[D("2024-01-04")], ["S1", "S2"], ["stock"]]


@pytest.mark.parametrize("arrange", [
    lambda w: w.iloc[::-1],
    lambda w: w.sort_index(),
    # identifiers' labels in reverse order in their level, rows in order of those codes
    lambda w: pd.Series(w.to_numpy(), index=w.index.set_levels(w.index.levels[1][::-1], level=1).set_codes(
        len(w.index.levels[1]) - 1 - w.index.codes[1], level=1)).sort_index(),
], ids=["reversed rows", "sorted rows", "reversed level"])
def test_virtual_holdings_are_sorted_as_sort_index_sorts_whatever_the_rows_order(market, arrange):
    weights = holdings(PORTFOLIO)
    got = prepare_virtual_holding(arrange(weights))
    pd.testing.assert_frame_equal(got, prepare_virtual_holding(weights), check_exact=True)
    pd.testing.assert_frame_equal(got, got.sort_index(), check_exact=True)
    assert [list(level) for level in got.index.levels] == [list(level) for level in got.sort_index().index.levels]


def test_missing_return_stays_missing(market):
    got = prepare_virtual_holding(holdings([("2024-01-04", "S2", AssetType.STOCK, 1.0)]))
    assert np.isnan(got["return"].iloc[0]) and len(got) == 1


def test_live_table_takes_one_getter_for_all_but_cash(market):
    seen = []

    def live(ids, dates):
        seen.append(list(ids))
        return pd.DataFrame(0.5, index=dates, columns=ids)

    with getter_replaced(velmora._virtual_holding_map_for_live, 0, live):
        got = prepare_virtual_holding(holdings(PORTFOLIO), is_live=1)
    assert seen == [["S1", "B1", "S2"]]
    assert got.xs("cash", level="asset_type")["return"].tolist() == [0.0001]
    assert set(got.drop("cash", level="asset_type")["return"]) == {0.5}


@pytest.mark.parametrize("special, expected", [
    (None, [0.0, 0.0, np.nan]),
    ("series", [0.02, 0.0, np.inf]),
    ("frame", [0.02, 0.0, np.inf]),
])
def test_uncovered_asset_types_take_special_returns_per_unit_weight(market, special, expected):
    weights = holdings([("2024-01-02", "X1", "other", 0.2), ("2024-01-02", "X2", "other", -0.5),
                        ("2024-01-02", "X3", "other", 0.0), ("2024-01-02", "S1", AssetType.STOCK, 0.3)])
    index = pd.MultiIndex.from_tuples([(D("2024-01-03"), "X1", "other"), (D("2024-01-03"), "X3", "other"),
                                       (D("2024-01-03"), "S1", AssetType.STOCK), (D("2024-01-04"), "X2", "other")],
                                      names=["date", "order_book_id", "asset_type"])
    values = pd.Series([0.004, 0.001, 0.5, 0.3], index=index, name="return")
    special = {None: None, "series": values, "frame": values.to_frame()}[special]
    got = prepare_virtual_holding(weights, special)
    others = got.xs("other", level="asset_type")["return"]
    np.testing.assert_allclose(others.to_numpy(), expected)
    assert got.loc[(D("2024-01-03"), "S1", AssetType.STOCK), "return"] == 0.01  # covered: not special
    if special is None:
        assert math.copysign(1.0, others.iloc[1]) == -1.0  # 0.0 / -0.5


def test_one_identifier_under_two_asset_types_of_one_group(market):
    got = prepare_virtual_holding(holdings([("2024-01-02", "S1", AssetType.STOCK, 0.5),
                                            ("2024-01-02", "S1", AssetType.FUND, 0.5)]))
    assert got["return"].tolist() == [0.01, 0.01] and len(got) == 2


@pytest.mark.parametrize("rows, error", [
    ([], ValueError),
    ([("2024-01-06", "S1", AssetType.STOCK, 0.5), ("2024-01-05", "S1", AssetType.STOCK, 0.5)], ValueError),
    ([("2024-01-02", "UNKNOWN", AssetType.STOCK, 0.5)], KeyError),  # the getter has no column for it
])
def test_virtual_holding_failures(market, rows, error):
    weights = holdings(rows) if rows else holdings(PORTFOLIO).iloc[:0]
    with pytest.raises(error):
        prepare_virtual_holding(weights)


def test_getter_without_a_requested_column_is_a_key_error(market):
    no_bond = lambda ids, dates: pd.DataFrame(index=dates, columns=["Z"], dtype=float)  # noqa: E731
    with getter_replaced(velmora._virtual_holding_map, 2, no_bond), pytest.raises(KeyError):
        prepare_virtual_holding(holdings(PORTFOLIO))


def test_missing_level_is_a_key_error(market):
    weights = holdings(PORTFOLIO).rename_axis(["date", "order_book_id", "kind"])
    with pytest.raises(KeyError):
        prepare_virtual_holding(weights)


# ------------------------------------------------------------------------------------------------
# Velmora


def test_derived_daily_return_covers_every_trading_day(market):
    v = Velmora(holdings(PORTFOLIO), INDEX_INFO)
    days = pd.to_datetime(["2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08"])
    expected = pd.Series([0.6 * 0.01 + 0.4 * 0.001, 0.5 * 0.02 + 0.5 * 0.01, 0.0, 0.7 * 0.02 + 0.3 * 0.0001],
                         index=days)
    pd.testing.assert_series_equal(v.portfolio_daily_return, expected, rtol=1e-12)
    pd.testing.assert_index_equal(v.dates, days.rename("date"))
    assert v.portfolio_daily_return.index.name is None
    holding = v.portfolio_holding_return_no_leverage
    assert np.isnan(holding[D("2024-01-05")])  # no holdings on that return day
    np.testing.assert_allclose(holding.dropna().to_numpy(), expected.drop(D("2024-01-05")).to_numpy())
    assert (v.benchmark_name, v.benchmark_type, v.benchmark_detail) == ("A.INDX", "index", "A.INDX")
    pd.testing.assert_series_equal(v.shifted_asset_weight, v.portfolio_virtual_holdings["weight"])
    pd.testing.assert_series_equal(v.asset_holding_return, v.portfolio_virtual_holdings["return"])


def test_given_daily_returns_are_kept_as_they_are(market):
    given = pd.Series([0.01, 0.02], index=pd.DatetimeIndex(["2024-01-03", "2024-01-04"], name="day"))
    weights = holdings(PORTFOLIO)
    v = Velmora(weights, INDEX_INFO, given)
    assert v.portfolio_daily_return is given and v.asset_weight is weights
    assert given.index.name == "day" and v.dates.name == "date"
    assert list(v.benchmark_daily_return.index) == list(given.index)
    assert list(v.portfolio_holding_return_no_leverage.index) == list(given.index)


def test_leverage_series_is_relabelled_in_place(market):
    ratio = pd.Series([1.0, 2.0, 1.0], index=pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-05"]))
    v = Velmora(holdings(PORTFOLIO), INDEX_INFO, leverage_ratio=ratio)
    assert v.shifted_leverage_ratio is ratio
    assert list(ratio.index) == list(pd.to_datetime(["2024-01-03", "2024-01-04", "2024-01-08"]))
    got = v.shifted_asset_weight_no_leverage
    halved = v.shifted_asset_weight.index.get_level_values("date") == D("2024-01-04")
    pd.testing.assert_series_equal(got, v.shifted_asset_weight * np.where(halved, 0.5, 1.0), check_names=False)


@pytest.mark.parametrize("ratio, factor", [(None, 1.0), (2, 0.5), (4.0, 0.25)])
def test_number_leverage_scales_every_weight(market, ratio, factor):
    v = Velmora(holdings(PORTFOLIO), INDEX_INFO, leverage_ratio=ratio)
    got = v.shifted_asset_weight_no_leverage
    pd.testing.assert_series_equal(got, v.shifted_asset_weight * factor if ratio else v.shifted_asset_weight)
    np.testing.assert_allclose(v.portfolio_holding_return_no_leverage.dropna().to_numpy(),
                               (v.portfolio_daily_return * factor).drop(D("2024-01-05")).to_numpy())


def test_leverage_failures(market):
    short = pd.Series([1.0, 2.0], index=pd.to_datetime(["2024-01-02", "2024-01-03"]))
    before = short.index
    with pytest.raises(ValueError):
        Velmora(holdings(PORTFOLIO), INDEX_INFO, leverage_ratio=short)
    assert short.index is before
    v = Velmora(holdings(PORTFOLIO), INDEX_INFO, leverage_ratio=0)
    with pytest.raises(ZeroDivisionError):
        v.portfolio_holding_return_no_leverage


def test_invalid_description_fails_after_relabelling_the_leverage(market):
    ratio = pd.Series([1.0, 1.0, 1.0])
    with pytest.raises(InvalidInput):
        Velmora(holdings(PORTFOLIO), {"type": "index"}, leverage_ratio=ratio)
    assert list(ratio.index) == list(pd.to_datetime(["2024-01-03", "2024-01-04", "2024-01-08"]))


def test_members_are_memoised_assignable_and_properties_read_only(market, monkeypatch):
    calls = []
    equity = daily_return_data.get_equity_daily_returns

    def counting(ids, dates):
        calls.append(list(ids))
        return equity(ids, dates)

    v = Velmora(holdings(PORTFOLIO), INDEX_INFO)
    monkeypatch.setattr(daily_return_data, "get_equity_daily_returns", counting)
    first = v.benchmark_holding_return
    assert v.benchmark_holding_return is first and len(calls) == 1
    np.testing.assert_allclose(first.to_numpy(), [0.5 * 0.01 - 0.5 * 0.02, 0.5 * 0.02 + 0.5 * 0.01,
                                                  -0.5 * 0.01, 0.5 * 0.03 + 0.5 * 0.02])
    v.benchmark_type = "mixed_index"  # memoised values are never invalidated
    assert v.benchmark_holding_return is first

    v.benchmark_daily_return = "assigned"
    assert v.benchmark_daily_return == "assigned"
    for name in ("shifted_asset_weight", "asset_holding_return", "dates"):
        with pytest.raises(AttributeError):
            setattr(v, name, None)
    v.is_live = True  # plain attributes are writable
    assert v.is_live is True


def test_failed_member_stores_nothing(market):
    v = Velmora(holdings(PORTFOLIO), INDEX_INFO)
    v.benchmark_type = "other"
    with pytest.raises(NotImplementedError):
        v.benchmark_holding_return
    assert "benchmark_holding_return" not in vars(v)
    v.benchmark_type = BenchmarkType.INDEX
    assert v.benchmark_holding_return.name == "return"


@pytest.mark.parametrize("is_live, name", [(1, "A.INDX"), (True, "A.INDX"), (0, "return"), (None, "return"),
                                           (False, "return")])
def test_live_flag_chooses_the_getters_by_truth(market, is_live, name):
    v = Velmora(holdings(PORTFOLIO), INDEX_INFO, is_live=is_live)
    assert v.is_live is is_live
    assert v.benchmark_daily_return.name == name


def test_context_keeps_one_object_per_analysis(market, analysis):
    weights = holdings(PORTFOLIO)
    ratio = pd.Series([1.0, 1.0, 1.0])
    logged_ratio = str(ratio)  # the line is written before the ratio is relabelled
    first = get_velmora_from_context(weights, INDEX_INFO, None, None, ratio)
    second = get_velmora_from_context(weights, {"type": "cash", "detail": 0.1}, leverage_ratio=2, is_live=True)
    assert second is first and first.benchmark_type == "index"
    assert analysis.get_data("velmora") is first
    lines = [m for level, m in analysis.records if level == "DEBUG"]
    assert lines == [
        f"benchmark_info: {INDEX_INFO}, leverage_ratio: {logged_ratio}, special_assets_return: None, is_live: False",
        "benchmark_info: {'type': 'cash', 'detail': 0.1}, leverage_ratio: 2, special_assets_return: None, "
        "is_live: True"]
    with pytest.raises(TypeError):
        get_velmora_from_context(weights, None)


def test_analyses_on_other_threads_keep_their_own_objects(market):
    portfolios = {"first": holdings(PORTFOLIO[:2]), "second": holdings(PORTFOLIO[2:4])}
    both_open = threading.Barrier(2, timeout=10)

    def analyse(name):
        with analysis_context.analysis():
            built = get_velmora_from_context(portfolios[name], INDEX_INFO)
            both_open.wait()
            assert get_velmora_from_context(portfolios["first"], INDEX_INFO) is built
            both_open.wait()
            return built.asset_weight

    def outside_any_analysis():
        both_open.wait()
        return get_velmora_from_context(portfolios["second"], INDEX_INFO).asset_weight

    with ThreadPoolExecutor(2) as pool:
        first, second = pool.map(analyse, ["first", "second"])
        assert first is portfolios["first"] and second is portfolios["second"]
        with analysis_context.analysis():
            get_velmora_from_context(portfolios["first"], INDEX_INFO)
            # a thread that opened no analysis of its own reads nothing of this one
            outside = pool.submit(outside_any_analysis)
            both_open.wait()
            assert outside.result() is portfolios["second"]


def test_text_without_a_utf8_form_is_logged_with_replacement_characters(market, analysis):
    # printed Series show their names as they are, lone surrogates included
    info = dict(INDEX_INFO, note=pd.Series(dtype=float, name="a\ud800"))
    special = pd.Series(dtype=float, name="b\udcff")
    built = get_velmora_from_context(holdings(PORTFOLIO), info, special_asset_return=special)
    assert built.benchmark_info is info
    (line,) = [m for level, m in analysis.records if level == "DEBUG"]
    assert "Name: a\ufffd" in line and "Name: b\ufffd" in line
    with pytest.raises(InvalidInput) as raised:  # an error message keeps the description as it is
        checked_benchmark_info({"type": "index", "note": info["note"]})
    assert raised.value.args == (FORMAT_ERROR + str({"type": "index", "note": info["note"]}),)


def test_failed_construction_stores_nothing(market, analysis):
    weights = holdings(PORTFOLIO)
    with pytest.raises(InvalidInput):
        get_velmora_from_context(weights, {"type": "index"})
    assert analysis.get_data("velmora") is None
    built = get_velmora_from_context(weights, INDEX_INFO)
    assert isinstance(built, Velmora) and analysis.get_data("velmora") is built


def test_velmora_reads_the_benchmark_module(market):
    v = Velmora(holdings(PORTFOLIO), {"type": "mixed_index", "detail": {"A.INDX": 1.0}})
    pd.testing.assert_series_equal(
        v.benchmark_daily_return,
        benchmark.get_benchmark_daily_return("mixed_index", {"A.INDX": 1.0}, v.dates))


def test_one_group_of_virtual_holdings(market):
    weights = holdings(PORTFOLIO).rename("w")
    shifted, returns = velmora._compute_by_asset_type(weights, [AssetType.BOND, AssetType.CASH],
                                                      daily_return_data.get_bond_daily_returns)
    assert shifted.name == "w" and returns.name is None
    assert list(shifted.index) == [(D("2024-01-03"), "B1", "bond"), (D("2024-01-08"), "C1", "cash")]
    assert shifted.tolist() == [0.4, 0.3] and returns.tolist() == [0.001, 0.0001]
    assert returns.index.equals(shifted.index)
    assert velmora._compute_by_asset_type(weights, [AssetType.OPTION], None) == (None, None)
