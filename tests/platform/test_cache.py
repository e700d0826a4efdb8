import datetime
import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

from kestrum.analysis import cache
from kestrum.const import MongoCollections

D = pd.Timestamp
DAYS = [D("2024-01-02"), D("2024-01-03"), D("2024-01-04"), D("2024-01-05")]


def store():
    return cache.BenchmarkDateSeriesCache(MongoCollections.BENCHMARK_HOLDING_RETURNS,
                                          {"_id": 0, "date": 1, "return": 1})


def doc(oid, date, value):
    return {"date": date.to_pydatetime(), "return": value, "order_book_id": oid}


def test_caching_is_off_without_a_uri(no_cache, monkeypatch):
    monkeypatch.delenv("KESTRUM_CACHE_MONGODB_URI", raising=False)
    assert not cache.benchmark_cache_factory.cache_enabled
    assert cache.get_cache_mongo_database() is None


def test_settings_come_from_the_environment(monkeypatch, mongo_uri):
    monkeypatch.setenv("KESTRUM_CACHE_MONGODB_URI", mongo_uri)
    monkeypatch.setenv("KESTRUM_CACHE_DATABASE", "kestrum_env_test")
    monkeypatch.setattr(cache, "_settings", None)
    try:
        assert cache.benchmark_cache_factory.cache_enabled
        assert cache.get_cache_mongo_database().name == "kestrum_env_test"
    finally:
        cache.configure(None)


def test_registry_builds_each_store_once(cache_db):
    built = []

    def construct():
        built.append(store())
        return built[-1]

    first = cache.benchmark_cache_factory.setdefault("index_holding_returns", construct)
    again = cache.benchmark_cache_factory.setdefault("index_holding_returns", construct)
    assert first is again and len(built) == 1


def test_missed_dates_save_replace_and_reread(cache_db):
    s = store()
    assert s.missed_period("IDX", DAYS) == DAYS
    s.multi_save([doc("IDX", DAYS[0], 0.01), doc("IDX", DAYS[2], float("nan")), doc("OTHER", DAYS[1], 0.5)])
    assert s.missed_period("IDX", DAYS) == [DAYS[1], DAYS[3]]
    s.multi_save([doc("IDX", DAYS[0], 0.02), doc("IDX", DAYS[1], 0.03), doc("IDX", DAYS[3], 0.04)])
    assert s.missed_period("IDX", DAYS) is None
    assert cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS].count_documents({"order_book_id": "IDX"}) == 4
    # exactly the requested dates that are stored, ascending, with the projected fields only
    got = s.get_period_data("IDX", [DAYS[3], D("2024-01-06"), DAYS[0], DAYS[2]])
    assert [d["date"] for d in got] == [DAYS[0], DAYS[2], DAYS[3]]
    assert all(set(d) == {"date", "return"} for d in got)
    frame = pd.DataFrame(got).set_index("date")["return"]
    assert frame.iloc[0] == 0.02 and pd.isna(frame.iloc[1]) and frame.iloc[2] == 0.04


def test_dates_in_any_form_meet_the_same_documents(cache_db):
    s = store()
    s.multi_save([{"date": "2024-01-02", "return": 1.0, "order_book_id": "IDX"}])
    s.multi_save([{"date": datetime.date(2024, 1, 2), "return": 2.0, "order_book_id": "IDX"}])
    assert s.missed_period("IDX", pd.DatetimeIndex(["2024-01-02"])) is None
    assert [d["return"] for d in s.get_period_data("IDX", [20240102])] == [2.0]


def test_a_second_collection_store_keeps_its_own_documents(cache_db):
    other = cache.BenchmarkDateSeriesCache(MongoCollections.BENCHMARK_FACTOR_SW2021,
                                           {"_id": 0, "date": 1, "returns": 1, "factors": 1, "industry": 1})
    other.multi_save([{"date": DAYS[0], "order_book_id": "IDX",
                       "industry": [{"factor": "银行", "value": 0.4}], "returns": [{"industry": "银行", "value": 0.0}],
                       "factors": [{"factor": "size", "value": 1.5}]}])
    assert store().missed_period("IDX", DAYS[:1]) == DAYS[:1]
    (stored,) = other.get_period_data("IDX", DAYS[:1])
    assert stored["industry"] == [{"factor": "银行", "value": 0.4}] and "order_book_id" not in stored


@pytest.mark.parametrize("bad", [{"$ne": None}, ["IDX"], None, 1])
def test_identifiers_that_are_not_strings_never_reach_a_query(cache_db, bad):
    s = store()
    s.multi_save([doc("IDX", DAYS[0], 0.1)])
    for call in (lambda: s.missed_period(bad, DAYS), lambda: s.get_period_data(bad, DAYS),
                 lambda: s.multi_save([doc("IDX", DAYS[1], 0.2) | {"order_book_id": bad}])):
        with pytest.raises(TypeError):
            call()
    assert cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS].count_documents({}) == 1


def test_operator_looking_strings_are_plain_values(cache_db):
    s = store()
    s.multi_save([doc("IDX", DAYS[0], 0.1)])
    assert s.get_period_data("$gt", DAYS) == []
    assert s.missed_period("$gt", DAYS) == DAYS


def test_store_text_names_the_collection_not_the_server(cache_db, mongo_uri):
    text = repr(store()) + str(store())
    assert MongoCollections.BENCHMARK_HOLDING_RETURNS in text
    assert mongo_uri not in text and "127.0.0.1" not in text


def test_bond_factor_collection_gets_the_unique_index(cache_db):
    from pymongo.errors import DuplicateKeyError

    collection = cache.get_cache_mongo_database().get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)
    collection.insert_one({"order_book_id": "BI", "date": DAYS[0].to_pydatetime()})
    with pytest.raises(DuplicateKeyError):
        collection.insert_one({"order_book_id": "BI", "date": DAYS[0].to_pydatetime()})


def test_documents_are_converted_for_the_server(cache_db):
    fields = {"a": np.float32(1.5), "b": float("inf"),
              "nested": {"c": [np.inf, -np.inf, np.nan, np.int64(3)], "d": (D("2024-01-02"),)}}
    converted = cache.to_document(fields)
    assert converted == {"a": 1.5, "b": None, "nested": {"c": [None, None, None, 3],
                                                         "d": [datetime.datetime(2024, 1, 2)]}}
    assert fields["b"] == float("inf")  # the caller's document is left as it was
    collection = cache_db["converted"]
    key = {"order_book_id": "IDX", "date": datetime.datetime(2024, 1, 2)}
    cache.save_documents(collection, [converted | key])
    assert collection.find_one(key, {"_id": 0, "order_book_id": 0, "date": 0}) == converted


@pytest.mark.parametrize("fields, error", [
    ({"a.b": 1}, ValueError), ({"$set": 1}, ValueError), ({"x": {"y.z": 1}}, ValueError),
    ({"x": [{"$gt": 1}]}, ValueError), ({1: 2}, TypeError),
])
def test_field_names_the_server_would_misread_are_refused(cache_db, fields, error):
    with pytest.raises(error, match="field name"):
        store().multi_save([{**doc("IDX", DAYS[0], 0.1), **fields}])
    assert cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS].count_documents({}) == 0


def test_a_dropped_collection_gets_its_unique_index_again(cache_db):
    collection = cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS]
    store().multi_save([doc("IDX", DAYS[0], 0.1)])
    collection.drop()
    store().multi_save([doc("IDX", DAYS[0], 0.2)])
    assert "order_book_id_date" in collection.index_information()


def test_first_use_from_many_threads_makes_one_client_and_one_store(mongo_uri):
    name = f"kestrum_first_use_{os.getpid()}"
    cache.configure(mongo_uri, name)
    built = []

    def construct():
        time.sleep(0.01)  # a slow constructor lets the other threads in
        built.append(store())
        return built[-1]

    start = threading.Barrier(16, timeout=30)

    def first_use(_):
        start.wait()
        return cache.get_cache_mongo_database().client, cache.benchmark_cache_factory.setdefault("k", construct)

    try:
        with ThreadPoolExecutor(16) as pool:
            answers = list(pool.map(first_use, range(16)))
        answers[0][0].drop_database(name)
    finally:
        cache.configure(None)
    assert len({id(client) for client, _ in answers}) == 1
    assert len(built) == 1 and all(s is built[0] for _, s in answers)


def test_reconfiguring_never_closes_a_client_under_a_running_call(cache_db, mongo_uri):
    s = store()
    s.multi_save([doc("IDX", DAYS[0], 0.1)])
    stop, errors = threading.Event(), []

    def read():
        while not stop.is_set():
            try:
                assert [d["return"] for d in s.get_period_data("IDX", DAYS)] == [0.1]
            except Exception as exc:  # noqa: BLE001 - any failure is the finding
                errors.append(exc)
                return

    with ThreadPoolExecutor(4) as pool:
        for _ in range(4):
            pool.submit(read)
        for _ in range(40):
            cache.configure(mongo_uri, cache_db.name)
            time.sleep(0.005)
        stop.set()
    assert errors == []


def client_timeouts(client):
    pool = client.options.pool_options
    return {"connectTimeoutMS": pool.connect_timeout * 1000, "serverSelectionTimeoutMS":
            client.options.server_selection_timeout * 1000, "socketTimeoutMS": pool.socket_timeout * 1000,
            "waitQueueTimeoutMS": pool.wait_queue_timeout * 1000}


@pytest.mark.parametrize("query, timeouts, expected", [
    ("", None, cache.DEFAULT_TIMEOUTS),
    ("", {"socketTimeoutMS": 2500}, {**cache.DEFAULT_TIMEOUTS, "socketTimeoutMS": 2500}),
    # what the user writes in the URI wins, whatever its spelling
    ("?sockettimeoutms=1234&connectTimeoutMS=900", {"socketTimeoutMS": 2500, "connectTimeoutMS": 50},
     {**cache.DEFAULT_TIMEOUTS, "socketTimeoutMS": 1234, "connectTimeoutMS": 900}),
])
def test_every_wait_on_the_server_is_bounded(mongo_uri, query, timeouts, expected):
    cache.configure(mongo_uri + query, "kestrum_timeouts", timeouts)
    try:
        assert client_timeouts(cache.get_cache_mongo_database().client) == pytest.approx(expected)
    finally:
        cache.configure(None)


@pytest.mark.parametrize("timeouts", [{"socketTimeoutMs": 10}, {"socketTimeoutMS": 0},
                                      {"socketTimeoutMS": None}, {"connectTimeoutMS": float("inf")}])
def test_timeouts_that_would_wait_forever_or_are_unknown_are_refused(no_cache, timeouts):
    with pytest.raises(ValueError, match="timeout"):
        cache.configure("mongodb://127.0.0.1:1/", "x", timeouts)
    assert not cache.benchmark_cache_factory.cache_enabled  # the settings before stay


@pytest.mark.parametrize("edit, field", [
    ({"$set": {"return": True}}, "return"),
    ({"$set": {"return": "0.5"}}, "return"),
    ({"$unset": {"return": ""}}, "return"),
    ({"$set": {"return": [0.5]}}, "return"),
])
def test_a_document_unlike_its_writers_counts_as_missing(cache_db, analysis, edit, field):
    s = store()
    s.multi_save([doc("IDX", day, 0.1) for day in DAYS])
    cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS].update_one({"date": DAYS[1]}, edit)
    assert s.missed_period("IDX", DAYS) == [DAYS[1]]
    assert [d["date"] for d in s.get_period_data("IDX", DAYS)] == [DAYS[0], DAYS[2], DAYS[3]]
    warning = ("WARNING", f"benchmark cache {MongoCollections.BENCHMARK_HOLDING_RETURNS}: the document of IDX on "
               f"2024-01-03 00:00:00 is not as its writer stores it, at field {field}; it counts as missing")
    assert warning in analysis.records
    s.multi_save([doc("IDX", DAYS[1], 0.2)])
    assert s.missed_period("IDX", DAYS) is None


def without_unique_index(collection):
    collection.drop_index("order_book_id_date")
    return collection


def test_a_repeated_document_counts_as_missing_until_its_writer_repairs_the_collection(cache_db, analysis):
    s = store()
    s.multi_save([doc("IDX", day, 0.1) for day in DAYS])
    collection = without_unique_index(cache_db[MongoCollections.BENCHMARK_HOLDING_RETURNS])
    collection.insert_one(doc("IDX", DAYS[2], 0.3))
    collection.insert_one(doc("OTHER", DAYS[0], 0.3))
    collection.insert_one(doc("OTHER", DAYS[0], 0.4))
    assert s.missed_period("IDX", DAYS) == [DAYS[2]]
    assert ("WARNING", f"benchmark cache {MongoCollections.BENCHMARK_HOLDING_RETURNS}: 2 documents of IDX on "
            "2024-01-04 00:00:00; they count as missing") in analysis.records
    # a read takes the first sound one
    assert [d["return"] for d in s.get_period_data("IDX", DAYS)] == [0.1] * 4
    s.multi_save([doc("IDX", DAYS[2], 0.2)])
    assert s.missed_period("IDX", DAYS) is None
    assert [d["return"] for d in s.get_period_data("IDX", DAYS)] == [0.1, 0.1, 0.2, 0.1]
    assert collection.count_documents({}) == 5 and "order_book_id_date" in collection.index_information()


def test_a_store_of_a_collection_without_a_known_shape_checks_one_document_per_date(cache_db):
    own = cache.BenchmarkDateSeriesCache("own_collection", {"_id": 0, "date": 1, "anything": 1})
    own.multi_save([{"date": DAYS[0], "order_book_id": "IDX", "anything": [True, "x"]}])
    assert own.missed_period("IDX", DAYS[:1]) is None
    assert own.get_period_data("IDX", DAYS[:1]) == [{"date": DAYS[0], "anything": [True, "x"]}]
