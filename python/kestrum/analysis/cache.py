"""Benchmark caches in MongoDB.

Settings: ``configure(uri, database)``, or the environment variables KESTRUM_CACHE_MONGODB_URI
and KESTRUM_CACHE_DATABASE (database name default "kestrum_cache") read on first use. Without a
URI caching is off: ``benchmark_cache_factory.cache_enabled`` is false and
``get_cache_mongo_database()`` answers None.

Stored documents, one per (identifier, date), under a unique index on the two:

    {"order_book_id": <str>, "date": <datetime at midnight>, ...payload fields}

A missing float (NaN) is stored as null, which pandas reads back as NaN.
Identifiers reach the database only as equality values of filters; anything but a string is
refused before a query is built. Neither a store's text form nor any message carries the URI.
"""
import datetime
import os
import threading

import numpy as np
import pandas as pd
from movarex._dates import to_timestamp

_DEFAULT_DATABASE = "kestrum_cache"
_lock = threading.Lock()
_settings = None  # (uri, database name) once read or configured
_client = None
_indexed = set()  # (database, collection) pairs whose unique index is ensured


def configure(uri=None, database=None):
    """Sets the cache database; ``uri=None`` turns caching off. Drops registered stores."""
    global _settings
    with _lock:
        _reset_client()
        _settings = (uri or None, database or _DEFAULT_DATABASE)
        benchmark_cache_factory.clear()


def _current_settings():
    global _settings
    if _settings is None:
        _settings = (os.environ.get("KESTRUM_CACHE_MONGODB_URI") or None,
                     os.environ.get("KESTRUM_CACHE_DATABASE") or _DEFAULT_DATABASE)
    return _settings


def _reset_client():
    global _client
    if _client is not None:
        _client.close()
    _client = None
    _indexed.clear()


def get_cache_mongo_database():
    """The pymongo Database of the cache, or None when caching is off."""
    global _client
    uri, name = _current_settings()
    if uri is None:
        return None
    if _client is None:
        import pymongo

        _client = pymongo.MongoClient(uri, tz_aware=False, serverSelectionTimeoutMS=10000)
    database = _client[name]
    from kestrum.const import MongoCollections

    _ensure_unique_index(database, MongoCollections.BENCHMARK_BOND_FACTOR)
    return database


def _ensure_unique_index(database, collection):
    key = (database.name, collection)
    if key not in _indexed:
        database[collection].create_index([("order_book_id", 1), ("date", 1)], unique=True,
                                          name="order_book_id_date")
        _indexed.add(key)


class BenchmarkCacheFactory:
    """Registry of stores, one per key for the life of the process (or until ``configure``)."""

    def __init__(self):
        self._stores = {}

    @property
    def cache_enabled(self):
        return _current_settings()[0] is not None

    def setdefault(self, key, constructor):
        if key not in self._stores:
            self._stores[key] = constructor()
        return self._stores[key]

    def clear(self):
        self._stores.clear()


benchmark_cache_factory = BenchmarkCacheFactory()


def _identifier(order_book_id):
    if not isinstance(order_book_id, str):
        raise TypeError(f"order_book_id must be a string, got {type(order_book_id).__name__}")
    return str(order_book_id)


def _datetime(value):
    if isinstance(value, pd.Timestamp) and value.tzinfo is not None:
        value = value.tz_convert(None)
    return to_timestamp(value).to_pydatetime()


def _dates(dates):
    if isinstance(dates, (str, datetime.date)):
        dates = [dates]
    return [_datetime(d) for d in dates]


def _plain(value):
    """A value the BSON encoder takes: numpy scalars and pandas Timestamps made plain."""
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, pd.Timestamp):
        return value.to_pydatetime()
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and value != value:
        return None  # not every MongoDB-compatible server takes NaN; pandas reads null back as NaN
    return value


class BenchmarkDateSeriesCache:
    """A store of one document per (index, date) in ``collection``; reads return ``projection``."""

    def __init__(self, collection, projection):
        if not isinstance(collection, str) or not collection:
            raise TypeError("collection must be a non-empty string")
        self.collection_name = collection
        self.projection = dict(projection) if projection is not None else None

    def __repr__(self):
        return f"BenchmarkDateSeriesCache(collection={self.collection_name!r})"

    def _collection(self):
        database = get_cache_mongo_database()
        if database is None:
            raise RuntimeError("the benchmark cache is off: no cache database is configured")
        _ensure_unique_index(database, self.collection_name)
        return database[self.collection_name]

    def missed_period(self, order_book_id, dates):
        """None when every date is stored for the identifier; else the missing dates, ascending,
        as a list of Timestamps."""
        oid = _identifier(order_book_id)
        wanted = sorted(set(_dates(dates)))
        if not wanted:
            return None
        stored = {d["date"] for d in self._collection().find(
            {"order_book_id": oid, "date": {"$gte": wanted[0], "$lte": wanted[-1]}},
            {"_id": 0, "date": 1})}
        missing = [pd.Timestamp(d) for d in wanted if d not in stored]
        return missing or None

    def multi_save(self, documents):
        """Stores each document, replacing the one of the same identifier and date."""
        from pymongo import ReplaceOne

        requests = []
        for doc in documents:
            if not isinstance(doc, dict):
                raise TypeError(f"documents must be dicts, got {type(doc).__name__}")
            if any(not isinstance(k, str) or k.startswith("$") for k in doc):
                raise ValueError("document field names must be strings not starting with '$'")
            plain = _plain(doc)
            plain["order_book_id"] = _identifier(doc.get("order_book_id"))
            plain["date"] = _datetime(doc.get("date"))
            plain.pop("_id", None)
            requests.append(ReplaceOne({"order_book_id": plain["order_book_id"], "date": plain["date"]},
                                       plain, upsert=True))
        if requests:
            self._collection().bulk_write(requests, ordered=True)

    def get_period_data(self, order_book_id, dates):
        """The stored documents of the identifier on exactly the requested dates, ascending by
        date, with the projected fields."""
        oid = _identifier(order_book_id)
        wanted = sorted(set(_dates(dates)))
        if not wanted:
            return []
        cursor = self._collection().find({"order_book_id": oid, "date": {"$in": wanted}},
                                         self.projection)
        return sorted(cursor, key=lambda d: d.get("date") or datetime.datetime.min)
