import functools
import logging
import threading

import numpy as np
import pandas as pd
import pytest

import _helpers
from _helpers import run_concurrently
from kestrum.analysis import cache
from kestrum.analysis.stock_factor import quobin
from kestrum.analysis.stock_factor.quobin import (
    _construct_impl, _get_stock_index_factor_and_rtn_impl, get_stock_index_factor_and_rtn,
    get_stock_index_factor_and_rtn_live, get_stock_index_factor_and_rtn_v2,
    get_stock_index_factor_and_rtn_v2_live, mongodb_cache_decorator)
from kestrum.const import BarraIndustryMapping, MongoCollections, StockFactorModel
from kestrum.exceptions import MissingData
from movarex import Market

D = pd.Timestamp
EXCHANGE = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-08", "2024-01-09"]
DAYS = pd.DatetimeIndex(EXCHANGE[1:], name="date")
# Indexes holding the one stock A with these weights: their "comovement" exposure is the weight.
ROUNDED = {"R104": 1.04, "R096": 0.96, "R094": 0.94, "R025": 0.25, "R035": 0.35, "R105": 1.05}
V1_SW = MongoCollections.BENCHMARK_FACTOR_SW2021


class StrSub(str):
    pass


def long(values_by_id, column):
    """{id: value or [value per EXCHANGE day]} -> long rows (id, date, value)."""
    rows = []
    for i, values in values_by_id.items():
        values = values if isinstance(values, list) else [values] * len(EXCHANGE)
        rows += [(i, D(d), v) for d, v in zip(EXCHANGE, values) if v is not None]
    return pd.DataFrame(rows, columns=["order_book_id", "date", column])


@pytest.fixture
def market(use_market):
    weights = [long({"A": [0.25] + [0.5] * 5, "B": [0.75] + [0.5] * 5}, "weight").assign(index_id="IDX"),
               long({"B1": 1.0}, "weight").assign(index_id="BIDX")]
    weights += [long({"A": w}, "weight").assign(index_id=i) for i, w in ROUNDED.items()]
    exposures = []
    for model in ("v1", "v2"):
        beta = long({"A": 1.23456, "B": 3.0, "000001.XSHE": 0.7}, "beta")
        frame = beta.assign(model=model, size=np.where(beta["order_book_id"] == "A", 2.0, 0.0), comovement=1.0)
        frame.loc[(frame["order_book_id"] == "A") & (frame["date"] > D("2024-01-02")), "size"] = 4.0
        if model == "v2":
            frame["profitability"] = 0.5
        exposures.append(frame)
    instruments = pd.DataFrame({
        "order_book_id": ["IDX", "BIDX", "A", "B", "B1"] + list(ROUNDED),
        "type": ["INDX", "INDX", "CS", "CS", "Bond"] + ["INDX"] * len(ROUNDED),
        "asset_type": [None, None, "stock", "stock", "bond"] + [None] * len(ROUNDED),
        "index_type": ["stock", "bond", None, None, None] + ["stock"] * len(ROUNDED),
        "symbol": "x"})
    returns = long({"A": [0.0, 0.02, 0.01, 0.0, 0.01, -0.01], "B": [0.0, -0.01, 0.03, 0.0, 0.02, 0.0],
                    "B1": 0.001}, "return")
    industries = pd.DataFrame([("shenwan", "A", "2000-01-01", "银行"), ("shenwan", "B", "2000-01-01", "电子"),
                               ("shenwan", "000001.XSHE", "2000-01-01", "银行"),
                               ("zhongxin", "A", "2000-01-01", "银行"), ("zhongxin", "B", "2000-01-01", "电子")],
                              columns=["standard", "order_book_id", "start_date", "industry"])
    return use_market(Market(EXCHANGE, instruments=instruments, index_weights=pd.concat(weights),
                             factor_exposures=pd.concat(exposures), returns=returns, industries=industries))


def compute(order_book_id="IDX", dates=DAYS[:2], model="v1"):
    return _get_stock_index_factor_and_rtn_impl(order_book_id, dates, model, False, "sw2021")


# ------------------------------------------------------------------------------------------------
# The computation


def test_each_date_uses_the_weights_and_exposures_of_the_day_before(market):
    factors, industry, returns = compute()
    # 2024-01-03: weights 0.25 / 0.75 of 2024-01-02; 2024-01-04: 0.5 / 0.5 of 2024-01-03.
    expected = pd.DataFrame({"beta": [0.25 * 1.23456 + 0.75 * 3.0, 0.5 * 1.23456 + 1.5],
                             "size": [0.25 * 2.0, 0.5 * 4.0], "comovement": [1.0, 1.0],
                             "银行": [0.25, 0.5], "电子": [0.75, 0.5]}, index=DAYS[:2])
    pd.testing.assert_frame_equal(factors, expected, rtol=1e-12)
    pd.testing.assert_frame_equal(industry, expected[["银行", "电子"]], rtol=1e-12)
    pd.testing.assert_frame_equal(returns, pd.DataFrame({"银行": [0.02, 0.01], "电子": [-0.01, 0.03]},
                                                        index=DAYS[:2]), rtol=1e-12)


@pytest.mark.parametrize("index_id, weight", ROUNDED.items())
def test_comovement_is_rounded_half_to_even_and_nothing_else(market, index_id, weight):
    factors, _, _ = compute(index_id)
    assert factors["comovement"].tolist() == [np.round(weight, 1)] * 2
    assert factors["beta"].tolist() == [weight * 1.23456] * 2


def test_an_index_without_stocks_stands_in_a_zero_weight_stock(market, monkeypatch):
    factors, industry, returns = compute("BIDX", DAYS)
    assert factors.index.equals(DAYS) and list(factors.columns) == ["beta", "size", "comovement", "银行", "电子"]
    for table in (factors, industry, returns):
        assert (table.to_numpy() == 0.0).all()
    monkeypatch.setenv("KESTRUM_DEBUG", "1")
    with pytest.raises(AssertionError):
        compute("BIDX", DAYS)
    assert compute("IDX")[0]["comovement"].tolist() == [1.0, 1.0]  # a sound index passes the check


def test_an_index_without_weights_fails_with_the_virtual_holdings_error(market):
    with pytest.raises(ValueError, match="no rows"):
        compute("NO.INDX")


def test_live_getters_are_bound_forms(market):
    with pytest.raises(TypeError):
        get_stock_index_factor_and_rtn_live("IDX", DAYS[:2], "sw2021")  # lands on the bound model
    v1 = get_stock_index_factor_and_rtn_live("IDX", DAYS[:2], industry_mapping="sw2021")
    pd.testing.assert_frame_equal(v1[0], compute()[0])
    v2 = get_stock_index_factor_and_rtn_live("IDX", DAYS[:2], industry_mapping="sw2021", model=StockFactorModel.V2)
    assert "profitability" in v2[0].columns
    assert "profitability" in get_stock_index_factor_and_rtn_v2_live(order_book_id="IDX", dates=DAYS[:2],
                                                                      industry_mapping="sw2021")[0].columns


@pytest.mark.parametrize("call", [
    lambda: _get_stock_index_factor_and_rtn_impl(None, DAYS, "v1", False, "sw2021"),
    lambda: _get_stock_index_factor_and_rtn_impl("IDX", DAYS, "v1", False, StrSub("sw2021")),
    lambda: get_stock_index_factor_and_rtn(StrSub("IDX"), DAYS, "sw2021"),
    lambda: get_stock_index_factor_and_rtn("IDX", DAYS, None),
    lambda: get_stock_index_factor_and_rtn("IDX", DAYS),
    lambda: mongodb_cache_decorator(compute, None),
    lambda: mongodb_cache_decorator(compute),
    lambda: _construct_impl("v1", b"sw2021"),
])
def test_refused_arguments(market, call):
    with pytest.raises(TypeError):
        call()


def test_getter_shape():
    assert get_stock_index_factor_and_rtn.__qualname__ == "mongodb_cache_decorator.<locals>.wrapper"
    assert get_stock_index_factor_and_rtn.__annotations__ == {
        "order_book_id": "str", "industry_mapping": "str", "return": "Tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame]"}
    assert list(quobin.store_mapping) == [("v1", "sw2021"), ("v2", "sw2021"), ("v1", "citics2019"),
                                          ("v2", "citics2019")]
    assert [key for key, _ in quobin.store_mapping.values()] == [
        "zantor_and_return_sw2021", "zantor_and_return_v2_sw2021", "zantor_and_return_citics2019",
        "zantor_and_return_v2_citics2019"]


# ------------------------------------------------------------------------------------------------
# The cache


def index_tables(order_book_id, dates, industry_mapping):
    return _get_stock_index_factor_and_rtn_impl(order_book_id, dates, "v1", False, industry_mapping)


# The index computation, recording the dates it is asked for.
Recorder = functools.partial(_helpers.Recorder, index_tables)


def stored(db, collection=V1_SW):
    return list(db[collection].find({}, {"_id": 0}).sort("date", 1))


def test_cache_off_passes_straight_through(market, no_cache, caplog):
    sentinel = object()
    calls = []
    getter = mongodb_cache_decorator(lambda *a, **k: calls.append((a, k)) or sentinel, "v1")
    with caplog.at_level(logging.INFO, logger="kestrum"):
        # A pair outside the store table is no error with caching off.
        assert getter("IDX", DAYS, "unknown") is sentinel
    assert calls == [(("IDX", DAYS), {"industry_mapping": "unknown"})]
    assert caplog.records == [] and cache.benchmark_cache_factory._stores == {}


def test_missed_dates_only_are_computed_and_the_window_is_read_back(market, cache_db, caplog):
    recorder = Recorder()
    getter = mongodb_cache_decorator(recorder, "v1")
    with caplog.at_level(logging.INFO, logger="kestrum"):
        first = getter("IDX", DAYS[1:3], "sw2021")
        got = getter("IDX", DAYS, "sw2021")
        again = getter("IDX", DAYS, "sw2021")
    assert recorder.calls == [list(DAYS[1:3]), [DAYS[0]] + list(DAYS[3:])]
    messages = [r.getMessage() for r in caplog.records]
    read = "read mongodb benchmark cache BenchmarkDateSeriesCache(collection='benchmark_factor_sw2021')"
    # The missed dates 2024-01-03 and 2024-01-08/09 are computed in one call spanning them.
    assert messages[3:] == [
        read, "start compute benchmark(IDX) stock factor exposure 2024-01-03 00:00:00, 2024-01-09 00:00:00",
        "finish benchmark(IDX) factor exposure: input=2024-01-03 00:00:00, 2024-01-09 00:00:00, "
        "output=2024-01-03 00:00:00, 2024-01-09 00:00:00",
        read]

    live_factors, live_industry, live_returns = _get_stock_index_factor_and_rtn_impl("IDX", DAYS, "v1", False, "sw2021")
    factors, industry, returns = got
    assert factors.columns.name == industry.columns.name == "factor" and returns.columns.name == "industry"
    assert factors.index.name == "date" and list(factors.index) == list(DAYS)
    pd.testing.assert_frame_equal(factors, live_factors[sorted(live_factors.columns)], check_names=False)
    pd.testing.assert_frame_equal(industry, live_industry[sorted(live_industry.columns)], check_names=False)
    pd.testing.assert_frame_equal(returns, live_returns[sorted(live_returns.columns)], check_names=False)
    for a, b in zip(got, again):
        pd.testing.assert_frame_equal(a, b)
    pd.testing.assert_frame_equal(first[0], factors.iloc[1:3])

    docs = stored(cache_db)
    assert [d["date"] for d in docs] == list(DAYS)
    assert list(docs[0]) == ["date", "order_book_id", "industry", "returns", "factors"]
    assert docs[0]["industry"] == [{"factor": "银行", "value": 0.25}, {"factor": "电子", "value": 0.75}]
    assert [list(e) for e in docs[0]["returns"]] == [["industry", "value"]] * 2
    assert [e["factor"] for e in docs[0]["factors"]] == ["beta", "size", "comovement", "银行", "电子"]


def test_stores_per_model_and_mapping(market, cache_db):
    get_stock_index_factor_and_rtn("IDX", DAYS[:1], BarraIndustryMapping.SW2021)
    get_stock_index_factor_and_rtn("IDX", DAYS[1:2], BarraIndustryMapping.SW2021)
    get_stock_index_factor_and_rtn_v2("IDX", DAYS[:1], industry_mapping=BarraIndustryMapping.SW2021)
    get_stock_index_factor_and_rtn_v2("IDX", DAYS[:1], BarraIndustryMapping.CITICS2019)
    stores = cache.benchmark_cache_factory._stores
    assert list(stores) == ["zantor_and_return_sw2021", "zantor_and_return_v2_sw2021",
                            "zantor_and_return_v2_citics2019"]
    assert [s.collection_name for s in stores.values()] == [
        V1_SW, MongoCollections.BENCHMARK_FACTOR_V2_SW2021, MongoCollections.BENCHMARK_FACTOR_V2_CITICS2019]
    assert len(stored(cache_db)) == 2
    (v2_doc,) = stored(cache_db, MongoCollections.BENCHMARK_FACTOR_V2_SW2021)
    assert [e["factor"] for e in v2_doc["factors"]][3] == "profitability"


def test_a_pair_outside_the_store_table_fails_before_reading(market, cache_db, caplog):
    with caplog.at_level(logging.INFO, logger="kestrum"), pytest.raises(KeyError, match="unknown"):
        get_stock_index_factor_and_rtn("IDX", DAYS, "unknown")
    assert caplog.records == []
    with pytest.raises(KeyError, match="unknown"):
        _construct_impl("v1", "unknown")


def test_stored_industries_that_come_and_go(market, cache_db):
    store = _construct_impl("v1", "sw2021")
    store.multi_save([
        {"date": DAYS[0], "order_book_id": "IDX", "industry": [{"factor": "银行", "value": 0.4}],
         "returns": [{"industry": "银行", "value": 0.01}], "factors": [{"factor": "size", "value": 1.0}]},
        {"date": DAYS[1], "order_book_id": "IDX", "industry": [{"factor": "电子", "value": 0.6}],
         "returns": [{"industry": "电子", "value": 0.02}],
         "factors": [{"factor": "size", "value": float("nan")}, {"factor": "beta", "value": 2.0}]},
    ])
    recorder = Recorder()
    factors, industry, returns = mongodb_cache_decorator(recorder, "v1")("IDX", DAYS[:2], "sw2021")
    assert recorder.calls == []
    # 银行 is carried forward, 电子 has no exposure before it appears; returns are 0 where absent.
    pd.testing.assert_frame_equal(industry, pd.DataFrame({"电子": [np.nan, 0.6], "银行": [0.4, 0.4]},
                                                         index=industry.index).rename_axis(columns="factor"))
    assert returns.to_dict("list") == {"电子": [0.0, 0.02], "银行": [0.01, 0.0]}
    assert factors["size"].tolist() == [1.0, 1.0] and np.isnan(factors["beta"].iloc[0])


def drop_last_date(*which):
    def alter(factors, industry, returns):
        tables = {"factors": factors, "industry": industry, "returns": returns}
        for name in which:
            tables[name] = tables[name].iloc[:-1]
        return tables["factors"], tables["industry"], tables["returns"]
    return alter


def no_rows(*tables):
    return tuple(t.iloc[:0] for t in tables)


@pytest.mark.parametrize("order_book_id, alter, error, missed", [
    ("IDX", drop_last_date("industry"), MissingData, [DAYS[2]]),
    ("IDX", drop_last_date("returns"), MissingData, [DAYS[2]]),
    ("IDX", drop_last_date("factors"), MissingData, [DAYS[2]]),
    ("IDX", drop_last_date("factors", "industry", "returns"), MissingData, [DAYS[2]]),
    ("IDX", no_rows, MissingData, list(DAYS[:3])),
    ("NO.INDX", None, ValueError, None),  # the computation itself fails
], ids=["industry", "returns", "factors", "all three", "no rows", "failing"])
def test_a_computation_that_falls_short_saves_nothing(market, cache_db, order_book_id, alter, error, missed):
    getter = mongodb_cache_decorator(Recorder(alter=alter), "v1")
    with pytest.raises(error) as caught:
        getter(order_book_id, DAYS[:3], "sw2021")
    if missed is not None:
        assert caught.value.args == ("因子暴露度数据", order_book_id, missed)
    assert stored(cache_db) == []
    if missed is not None:  # the same dates computed soundly are stored as usual
        mongodb_cache_decorator(Recorder(), "v1")(order_book_id, DAYS[:3], "sw2021")
        assert len(stored(cache_db)) == 3


def test_two_writers_missing_the_same_dates_leave_one_document_per_date(market, cache_db):
    other_writer = mongodb_cache_decorator(Recorder(), "v1")
    recorder = Recorder()

    def computation(order_book_id, dates, industry_mapping):
        if not recorder.calls:
            # Meanwhile another analysis misses the same dates, computes and saves them.
            other_writer(order_book_id, dates, industry_mapping)
        return recorder(order_book_id, dates, industry_mapping)

    got = mongodb_cache_decorator(computation, "v1")("IDX", DAYS, "sw2021")
    assert recorder.calls == [list(DAYS)]
    assert [d["date"] for d in stored(cache_db)] == list(DAYS)
    assert list(got[0].index) == list(DAYS)


# FerretDB answers a bulk upsert that loses the race for a new key without the count pymongo reads;
# the store's bulk save retries such a loss.
def test_two_concurrent_writers(market, cache_db):
    both_computed = threading.Barrier(2, timeout=30)

    def computation(order_book_id, dates, industry_mapping):
        tables = _get_stock_index_factor_and_rtn_impl(order_book_id, dates, "v1", False, industry_mapping)
        both_computed.wait()
        return tables

    getter = mongodb_cache_decorator(computation, "v1")
    results, errors = run_concurrently(lambda: getter("IDX", DAYS, "sw2021"))
    assert errors == []
    assert [d["date"] for d in stored(cache_db)] == list(DAYS)
    pd.testing.assert_frame_equal(results[0][0], results[1][0])


# ------------------------------------------------------------------------------------------------
# A cache that heals


def live(dates):
    factors, industry, returns = _get_stock_index_factor_and_rtn_impl("IDX", dates, "v1", False, "sw2021")
    return [t[sorted(t.columns)] for t in (factors, industry, returns)]


def same_as_live(got, dates):
    for a, b in zip(got, live(dates)):
        pd.testing.assert_frame_equal(a, b, check_names=False)


@pytest.mark.parametrize("edit, field", [
    ({"$set": {"factors.0.value": True}}, "factors[0].value"),
    ({"$set": {"factors.0.value": "2.5"}}, "factors[0].value"),
    ({"$unset": {"factors.0.value": ""}}, "factors[0].value"),
    ({"$set": {"factors.1.value": None, "factors.1.factor": None}}, "factors[1].factor"),
    ({"$set": {"factors.0.value": [2.5]}}, "factors[0].value"),
    ({"$set": {"returns.1.value": {"value": 0.01}}}, "returns[1].value"),
    ({"$set": {"industry.0.weight": 0.5}}, "industry[0].weight"),
    ({"$set": {"factors": []}}, "factors"),
    ({"$push": {"factors": {"factor": "beta", "value": 9.0}}}, "factors[5]"),
    ({"$unset": {"returns": ""}}, "returns"),
    ({"$set": {"industry": 0.5}}, "industry"),
], ids=["bool", "text", "missing", "null name", "list", "dict", "extra", "empty", "repeated name", "no returns",
        "no list"])
def test_a_document_damaged_by_hand_is_computed_again_and_replaced(market, cache_db, caplog, edit, field):
    mongodb_cache_decorator(Recorder(), "v1")("IDX", DAYS, "sw2021")
    sound = stored(cache_db)[2]
    cache_db[V1_SW].update_one({"date": DAYS[2]}, edit)
    recorder = Recorder()
    with caplog.at_level(logging.WARNING, logger="kestrum.analysis"):
        got = mongodb_cache_decorator(recorder, "v1")("IDX", DAYS, "sw2021")
    assert recorder.calls == [[DAYS[2]]]
    assert (f"benchmark cache {V1_SW}: the document of IDX on 2024-01-05 00:00:00 is not as its writer stores it, "
            f"at field {field}; it counts as missing") in caplog.messages
    assert stored(cache_db)[2] == sound
    same_as_live(got, DAYS)


def test_a_repeated_document_is_computed_again_and_its_repeats_removed(market, cache_db, caplog):
    getter = mongodb_cache_decorator(Recorder(), "v1")
    getter("IDX", DAYS, "sw2021")
    collection = cache_db[V1_SW]
    collection.drop_index("order_book_id_date")
    collection.insert_one(collection.find_one({"date": DAYS[1]}, {"_id": 0}))
    recorder = Recorder()
    with caplog.at_level(logging.WARNING, logger="kestrum.analysis"):
        got = mongodb_cache_decorator(recorder, "v1")("IDX", DAYS, "sw2021")
    assert recorder.calls == [[DAYS[1]]]
    repeated = f"benchmark cache {V1_SW}: 2 documents of IDX on 2024-01-04 00:00:00; they count as missing"
    assert repeated in caplog.messages
    assert [d["date"] for d in stored(cache_db)] == list(DAYS)
    assert "order_book_id_date" in collection.index_information()
    same_as_live(got, DAYS)


def test_a_dropped_collection_is_computed_and_indexed_again(market, cache_db):
    getter = mongodb_cache_decorator(Recorder(), "v1")
    getter("IDX", DAYS, "sw2021")
    cache_db[V1_SW].drop()
    same_as_live(getter("IDX", DAYS, "sw2021"), DAYS)
    assert [d["date"] for d in stored(cache_db)] == list(DAYS)
    assert "order_book_id_date" in cache_db[V1_SW].index_information()
