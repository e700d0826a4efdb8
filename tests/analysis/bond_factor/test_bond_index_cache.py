"""The bond index attribution cache against a real database server: read-through with one missed
span, documents per index and day, two writers, tables read back whole, documents damaged by hand,
and a server that stops."""
import datetime
import multiprocessing
import os
import threading
import time

import pandas as pd
import pymongo
import pytest

import ferretdb
from _helpers import run_concurrently
from kestrum.analysis import cache
from kestrum.analysis.bond_factor import attribution as bf
from kestrum.const import MongoCollections
from kestrum.exceptions import NoData
from kestrum.marketdata import index_weight_data

T = pd.Timestamp
INDEX = "CB0002.INDX"
START, END = T("2023-02-01"), T("2023-03-10")


@pytest.fixture
def spans(monkeypatch):
    """The spans the cache computes, recorded as they are asked for."""
    asked = []
    compute = bf.calc_bond_index_attributions

    def recording(benchmark, start_date, end_date):
        asked.append((T(start_date), T(end_date)))
        return compute(benchmark, start_date, end_date)

    monkeypatch.setattr(bf, "calc_bond_index_attributions", recording)
    return asked


def collection(cache_db):
    return cache_db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)


def stored_dates(cache_db, index=INDEX):
    return sorted(d["date"] for d in collection(cache_db).find({"order_book_id": index}, {"date": 1, "_id": 0}))


def return_days(market, start=START, end=END):
    bank = market.bank_calendar
    return list(bank[(bank >= start) & (bank <= end)])


def ordered(tables):
    return [t.sort_index() for t in tables]


def cache_lines(analysis):
    return [m for level, m in analysis.records if level == "INFO" and "bond index factor" in m]


def test_without_a_cache_database_the_index_is_computed(sample_bonds, no_cache, analysis, spans):
    tables = bf.get_bond_index_attributions(INDEX, START, END)
    assert spans == [(START, END)] and cache_lines(analysis) == []
    assert tables[0].index.names == ["order_book_id", "date"] and tables[1].index.name == "date"


def test_a_cold_window_is_computed_once_and_read_back_whole(sample_bonds, cache_db, analysis, spans):
    cold = bf.get_bond_index_attributions(INDEX, START, END)
    assert spans == [(START, END)]
    first, finish = cache_lines(analysis)
    assert first == f"compute bond index factor: {INDEX} at 2023-02-01 00:00:00 - 2023-03-10 00:00:00"
    assert finish.startswith("finish bond index factor: 2023-02-01 00:00:00 - 2023-03-10 00:00:00, spend ")
    assert finish.endswith(" s")
    days = return_days(sample_bonds)
    assert stored_dates(cache_db) == [d.to_pydatetime() for d in days]
    document = collection(cache_db).find_one({"order_book_id": INDEX, "date": days[0].to_pydatetime()}, {"_id": 0})
    assert list(document) == ["attributions", "sector_weights", "sector_spread_returns", "order_book_id", "date"]
    assert list(document["attributions"][0])[:3] == ["order_book_id", "date", "holding_return"]

    computed = bf.calc_bond_index_attributions(INDEX, START, END)
    within = [t.loc[(t.index.get_level_values("date") >= START) & (t.index.get_level_values("date") <= END)]
              for t in computed]
    for read, made in zip(ordered(cold), ordered(within)):
        pd.testing.assert_frame_equal(read, made, check_freq=False, check_index_type=False)

    analysis_lines = len(cache_lines(analysis))
    warm = bf.get_bond_index_attributions(INDEX, START, END)
    assert len(spans) == 2 and len(cache_lines(analysis)) == analysis_lines  # nothing computed, nothing logged
    for a, b in zip(ordered(warm), ordered(cold)):
        pd.testing.assert_frame_equal(a, b)


def test_only_the_span_of_the_missing_days_is_computed(sample_bonds, cache_db, spans):
    bf.get_bond_index_attributions(INDEX, START, END)
    days = return_days(sample_bonds)
    for gone in (days[5], days[6], days[12]):
        collection(cache_db).delete_one({"order_book_id": INDEX, "date": gone.to_pydatetime()})
    tables = bf.get_bond_index_attributions(INDEX, START, END)
    assert spans[1:] == [(days[5], days[12])]
    assert stored_dates(cache_db) == [d.to_pydatetime() for d in days]
    assert sorted(tables[1].index) == days

    later = return_days(sample_bonds, START, T("2023-03-20"))
    bf.get_bond_index_attributions(INDEX, START, T("2023-03-20"))
    assert spans[2:] == [(later[len(days)], later[-1])]


def test_a_document_off_the_trading_days_covers_none_of_them(sample_bonds, cache_db, spans):
    saturday = T("2023-02-05")
    one_row = pd.DataFrame({"其他-AAA": [1.0]}, index=pd.DatetimeIndex([saturday], name="date"))
    terms = pd.DataFrame({"holding_return": [0.0]},
                         index=pd.MultiIndex.from_tuples([("A", saturday)], names=["order_book_id", "date"]))
    bf.save_bond_index_attributions(collection(cache_db), INDEX, terms, one_row, one_row)
    tables = bf.get_bond_index_attributions(INDEX, START, END)
    days = return_days(sample_bonds)
    assert spans == [(days[0], days[-1])]
    assert saturday in tables[1].index


def test_two_writers_of_one_window_both_succeed(sample_bonds, cache_db):
    results, errors = run_concurrently(lambda: bf.get_bond_index_attributions(INDEX, START, END))
    assert errors == []
    assert stored_dates(cache_db) == [d.to_pydatetime() for d in return_days(sample_bonds)]
    for a, b in zip(ordered(results[0]), ordered(results[1])):
        pd.testing.assert_frame_equal(a, b)


def test_rows_after_the_span_are_not_stored(sample_bonds, cache_db):
    # The index's weights of the last day earn on the trading day after the window; that day's rows
    # of 0.0 are no computed day.
    end = return_days(sample_bonds)[-1]
    bf.get_bond_index_attributions(INDEX, START, end)
    assert max(stored_dates(cache_db)) == end.to_pydatetime()
    next_day = sample_bonds.bank_calendar[sample_bonds.bank_calendar > end][0]
    terms = bf.get_bond_index_attributions(INDEX, START, T("2023-03-20"))[0]
    assert (terms.xs(next_day, level="date")["holding_return"] != 0).any()


@pytest.mark.parametrize("call", [
    lambda c, b: bf.get_bond_index_attributions(b, START, END),
    lambda c, b: bf._find_cache_missed_period(c, b, START, END),
    lambda c, b: bf.save_bond_index_attributions(c, b, pd.DataFrame(), pd.DataFrame(), pd.DataFrame()),
    lambda c, b: bf.get_index_attributions_from_cache(c, b, START, END),
])
@pytest.mark.parametrize("benchmark", [{"$ne": None}, None, 1])
def test_the_index_is_text_before_it_reaches_a_query(sample_bonds, cache_db, call, benchmark):
    with pytest.raises(TypeError, match=r"^Argument 'benchmark' has incorrect type \(expected str"):
        call(collection(cache_db), benchmark)


@pytest.mark.parametrize("answer", ["empty", "none"])
def test_an_index_without_weights_is_no_data(sample_bonds, no_cache, monkeypatch, answer):
    if answer == "none":
        monkeypatch.setattr(index_weight_data, "get_bond_index_weight", lambda *args: None)
    with pytest.raises(NoData) as error:
        bf.get_bond_index_attributions("NO.INDEX" if answer == "empty" else INDEX, START, END)
    index = "NO.INDEX" if answer == "empty" else INDEX
    assert error.value.args == (f"缺失基准 {index} 从 2023-01-31 00:00:00 到 2023-03-09 00:00:00 的权重数据",)


def test_buckets_a_stored_day_lacks_read_as_zero(sample_bonds, cache_db):
    days = pd.DatetimeIndex(["2023-02-01", "2023-02-02"], name="date")
    terms = pd.DataFrame({"holding_return": [0.1, 0.2]},
                         index=pd.MultiIndex.from_arrays([["A", "A"], days], names=["order_book_id", "date"]))
    weights = pd.DataFrame({"城投债-AA": [0.5, 1.0], "产业债-AAA": [0.5, None]}, index=days)
    for day in range(2):  # two computations with different buckets
        one = slice(day, day + 1)
        bf.save_bond_index_attributions(collection(cache_db), INDEX, terms.iloc[one],
                                        weights.iloc[one].dropna(axis=1), weights.iloc[one].dropna(axis=1))
    read = bf.get_index_attributions_from_cache(collection(cache_db), INDEX, days[0], days[1])
    for table in read[1:]:
        assert table.loc[days[1], "产业债-AAA"] == 0.0
    assert read[0]["holding_return"].sort_index().tolist() == [0.1, 0.2]


def test_an_empty_save_writes_nothing_and_an_empty_window_reads_empty_tables(sample_bonds, cache_db):
    empty_terms = pd.DataFrame(index=pd.MultiIndex.from_arrays([[], pd.DatetimeIndex([])],
                                                               names=["order_book_id", "date"]))
    empty = pd.DataFrame(index=pd.DatetimeIndex([], name="date"))
    bf.save_bond_index_attributions(collection(cache_db), INDEX, empty_terms, empty, empty)
    assert collection(cache_db).count_documents({}) == 0
    terms, weights, spreads = bf.get_index_attributions_from_cache(collection(cache_db), INDEX, START, END)
    assert terms.empty and terms.index.names == ["order_book_id", "date"]
    assert weights.empty and weights.index.name == "date" and spreads.empty


def test_the_read_back_covers_the_window_of_its_own_index(sample_bonds, cache_db):
    bf.get_bond_index_attributions(INDEX, START, END)
    bf.get_bond_index_attributions("CB0003.INDX", START, END)
    days = return_days(sample_bonds)
    terms, weights, _ = bf.get_index_attributions_from_cache(collection(cache_db), INDEX, days[2], days[4])
    assert sorted(weights.index) == days[2:5]
    assert set(terms.index.get_level_values("date")) == set(days[2:5])
    mine = set(bf.calc_bond_index_attributions(INDEX, START, END)[0].index.get_level_values(0))
    assert set(terms.index.get_level_values(0)) <= mine


# ------------------------------------------------------------------------------------------------
# A cache that heals


def stored(cache_db, index=INDEX):
    """The stored documents of the index by date, without the database's own key."""
    return {d["date"]: d for d in collection(cache_db).find({"order_book_id": index}, {"_id": 0})}


def same_tables(got, expected):
    for a, b in zip(ordered(got), ordered(expected)):
        pd.testing.assert_frame_equal(a, b, check_freq=False, check_index_type=False)


@pytest.mark.parametrize("edit, field", [
    ({"$set": {"attributions.0.holding_return": True}}, "attributions[0].holding_return"),
    ({"$set": {"attributions.0.holding_return": "0.001"}}, "attributions[0].holding_return"),
    ({"$unset": {"attributions.0.holding_return": ""}}, "attributions[0].holding_return"),
    ({"$set": {"attributions.1.coupon_return": [0.001]}}, "attributions[1].coupon_return"),
    ({"$set": {"attributions.1.coupon_return": {"value": 0.001}}}, "attributions[1].coupon_return"),
    ({"$set": {"attributions.2.extra": 1.0}}, "attributions[2].extra"),
    ({"$set": {"attributions.0.order_book_id": 1}}, "attributions[0].order_book_id"),
    ({"$set": {"sector_weights.0.date": datetime.datetime(2023, 1, 3)}}, "sector_weights[0].date"),
    ({"$set": {"sector_weights": []}}, "sector_weights"),
    ({"$unset": {"sector_spread_returns": ""}}, "sector_spread_returns"),
    ({"$set": {"note": "edited by hand"}}, "note"),
], ids=["bool", "text", "missing", "list", "dict", "extra", "bond", "row date", "empty", "no list", "top-level"])
def test_a_document_damaged_by_hand_is_computed_again_and_replaced(sample_bonds, cache_db, analysis, spans, edit,
                                                                  field):
    cold = bf.get_bond_index_attributions(INDEX, START, END)
    day = return_days(sample_bonds)[3]
    sound = stored(cache_db)[day.to_pydatetime()]
    collection(cache_db).update_one({"order_book_id": INDEX, "date": day.to_pydatetime()}, edit)
    warm = bf.get_bond_index_attributions(INDEX, START, END)
    assert spans[1:] == [(day, day)]
    assert ("WARNING", f"benchmark cache {MongoCollections.BENCHMARK_BOND_FACTOR}: the document of {INDEX} on {day} "
            f"is not as its writer stores it, at field {field}; it counts as missing") in analysis.records
    assert stored(cache_db)[day.to_pydatetime()] == sound
    same_tables(warm, cold)


@pytest.mark.parametrize("first", ["the same index", "another index"])
def test_a_collection_that_lost_its_index_and_repeats_a_document_is_repaired(sample_bonds, cache_db, analysis, spans,
                                                                             first):
    cold = bf.get_bond_index_attributions(INDEX, START, END)
    day = return_days(sample_bonds)[4].to_pydatetime()
    table = collection(cache_db)
    table.drop_index("order_book_id_date")
    table.insert_one(stored(cache_db)[day])
    if first == "another index":
        bf.get_bond_index_attributions("CB0003.INDX", START, END)
        assert spans[1:] == [(START, END)]
    warm = bf.get_bond_index_attributions(INDEX, START, END)
    if first == "the same index":
        assert spans[1:] == [(pd.Timestamp(day), pd.Timestamp(day))]
        assert any("2 documents of" in text for level, text in analysis.records if level == "WARNING")
    assert "order_book_id_date" in table.index_information()
    assert table.count_documents({"order_book_id": INDEX}) == len(return_days(sample_bonds))
    assert warm[0].index.is_unique and warm[1].index.is_unique
    same_tables(warm, cold)


def test_a_dropped_collection_is_computed_and_indexed_again(sample_bonds, cache_db, spans):
    cold = bf.get_bond_index_attributions(INDEX, START, END)
    collection(cache_db).drop()
    same_tables(bf.get_bond_index_attributions(INDEX, START, END), cold)
    assert spans == [(START, END)] * 2
    assert "order_book_id_date" in collection(cache_db).index_information()


def index_analysis(market, index, start, end):
    bank = market.bank_calendar
    daily_returns = pd.Series(0.001, index=bank[(bank >= start) & (bank <= end)])
    return bf.multiperiod_bond_factor_attribution(None, daily_returns, index)


def test_a_window_reads_the_same_whatever_the_cache_holds(sample_bonds, mongo_uri):
    """Without a cache, cold, and warm after a wider span was cached, whose days hold a bucket
    that the window's own days do not."""
    index, wide_end = "CB0001.INDX", T("2023-04-20")
    wide = bf.calc_bond_index_attributions(index, START, wide_end)[1].columns
    cache.configure(None)
    plain = bf.get_bond_index_attributions(index, START, END)
    plain_result = index_analysis(sample_bonds, index, START, END)
    assert set(wide) - set(plain[1].columns)
    for name, windows in (("cold", [(START, END)]), ("warm", [(START, wide_end), (START, END)])):
        database = f"kestrum_windows_{name}_{os.getpid()}"
        cache.configure(mongo_uri, database)
        try:
            for start, end in windows:
                tables = bf.get_bond_index_attributions(index, start, end)
            result = index_analysis(sample_bonds, index, START, END)
        finally:
            cache.get_cache_mongo_database().client.drop_database(database)
            cache.configure(None)
        assert list(tables[1].columns) == list(plain[1].columns) == list(tables[2].columns)
        same_tables(tables, plain)
        assert result == plain_result


# ------------------------------------------------------------------------------------------------
# A server that stops answering


@pytest.fixture
def own_server():
    """A server of this test's own, which it may stop; the cache waits at most a second for it."""
    server = ferretdb.FerretDB(ferretdb.locate()).start()
    cache.configure(server.uri, "kestrum_stops", dict.fromkeys(cache.DEFAULT_TIMEOUTS, 1000))
    cache.get_cache_mongo_database()
    yield server
    cache.configure(None)
    server.resume()
    server.stop()


def test_a_server_that_stops_mid_save_ends_the_analysis_and_leaves_whole_documents(sample_bonds, own_server, spans,
                                                                                    monkeypatch):
    ensure, stop = cache._ensure_unique_index, threading.Timer(0.05, own_server.pause)

    def stop_during_the_save(collection):
        ensure(collection)
        if stop.is_alive() or stop.finished.is_set():  # the save is written, and the server not stopped yet
            stop.cancel()
            own_server.pause()
        else:  # the bulk write is about to start
            stop.start()

    monkeypatch.setattr(cache, "_ensure_unique_index", stop_during_the_save)
    outcome = []

    def analysis():
        try:
            outcome.append(bf.get_bond_index_attributions(INDEX, START, END))
        except Exception as exc:  # noqa: BLE001 - the finding
            outcome.append(exc)

    caller = threading.Thread(target=analysis, daemon=True)
    caller.start()
    caller.join(30)
    assert not caller.is_alive(), "the analysis still waits for the stopped server"
    assert isinstance(outcome[0], pymongo.errors.PyMongoError)

    own_server.restart()  # whatever the stopped server held in flight is lost
    monkeypatch.setattr(cache, "_ensure_unique_index", ensure)
    cache.configure(own_server.uri, "kestrum_stops")
    left = stored(cache.get_cache_mongo_database())
    cache.configure(own_server.uri, "kestrum_reference")
    bf.get_bond_index_attributions(INDEX, START, END)
    reference = stored(cache.get_cache_mongo_database())
    assert all(left[day] == reference[day] for day in left)

    cache.configure(own_server.uri, "kestrum_stops")
    spans.clear()
    bf.get_bond_index_attributions(INDEX, START, END)
    missing = [d for d in return_days(sample_bonds) if d.to_pydatetime() not in left]
    assert spans == ([(missing[0], missing[-1])] if missing else [])
    assert stored(cache.get_cache_mongo_database()) == reference


def writer_to_be_killed(uri, database, in_save):
    """A writer of the window in a process of its own (forked, so that it has the market), which
    tells when it begins to save."""
    cache.configure(uri, database)
    ensure = cache._ensure_unique_index

    def saving(collection):
        ensure(collection)
        cache._ensure_unique_index = ensure
        in_save.set()

    cache._ensure_unique_index = saving
    bf.get_bond_index_attributions(INDEX, START, END)


def test_a_window_saved_by_two_writers_while_one_is_killed_holds_one_document_per_day(sample_bonds, cache_db,
                                                                                      mongo_uri, monkeypatch):
    processes = multiprocessing.get_context("fork")
    in_save = processes.Event()
    killed = processes.Process(target=writer_to_be_killed, args=(mongo_uri, cache_db.name, in_save), daemon=True)
    killed.start()
    compute = bf.calc_bond_index_attributions

    def computed_while_the_other_saves(*args):
        tables = compute(*args)
        assert in_save.wait(120)
        return tables

    monkeypatch.setattr(bf, "calc_bond_index_attributions", computed_while_the_other_saves)
    results = []
    writer = threading.Thread(target=lambda: results.append(bf.get_bond_index_attributions(INDEX, START, END)))
    writer.start()
    try:
        assert in_save.wait(120)
        time.sleep(0.02)
    finally:
        in_save.set()
        killed.kill()
        killed.join()
        writer.join()
    days = [d.to_pydatetime() for d in return_days(sample_bonds)]
    assert sorted(d["date"] for d in collection(cache_db).find({}, {"date": 1})) == days
    same_tables(results[0], bf.get_bond_index_attributions(INDEX, START, END))
