"""Benchmark caches in MongoDB.

Settings: ``configure(uri, database)``, or the environment variables KESTRUM_CACHE_MONGODB_URI
and KESTRUM_CACHE_DATABASE (database name default "kestrum_cache") read on first use. Without a
URI caching is off: ``benchmark_cache_factory.cache_enabled`` is false and
``get_cache_mongo_database()`` answers None.

Stored documents, one per (identifier, date), under a unique index on the two:

    {"order_book_id": <str>, "date": <datetime at midnight>, ...payload fields}

Every document goes through ``to_document`` before it is written: a missing or infinite float
(NaN, +inf, -inf) is stored as null, which pandas reads back as NaN, and field names the server
would misread are refused. ``save_documents`` writes them. Identifiers reach the database only as
equality values of filters; anything but a string is refused before a query is built. Neither a
store's text form nor any message carries the URI.

Threads: the settings, the client and each registered store are created once, whichever thread
asks first. ``configure`` replaces the client; the old one is closed once no store call runs on it.
"""
import contextlib
import datetime
import math
import os
import threading

import numpy as np
import pandas as pd
from kestrum.utils.dates import to_timestamp

_DEFAULT_DATABASE = "kestrum_cache"
_UNIQUE_KEY = [("order_book_id", 1), ("date", 1)]
# Guards the settings, the connection and the registry of stores. Reentrant: ``configure`` clears
# the registry, and a store constructor may itself ask for the database.
_lock = threading.RLock()
_settings = None  # (uri, database name) once read or configured
_connection = None


class _Connection:
    """A client and the number of store calls running on it. A retired client (one that
    ``configure`` replaced) is closed when its last running call ends, never under it."""

    def __init__(self, uri):
        import pymongo

        self.client = pymongo.MongoClient(uri, tz_aware=False, serverSelectionTimeoutMS=10000)
        self.running = 0
        self.retired = False

    def release(self):
        """Ends one running call; under ``_lock``."""
        self.running -= 1
        if self.retired and self.running == 0:
            self.client.close()

    def retire(self):
        """Under ``_lock``."""
        self.retired = True
        if self.running == 0:
            self.client.close()


def configure(uri=None, database=None):
    """Sets the cache database; ``uri=None`` turns caching off. Drops registered stores."""
    global _settings, _connection
    with _lock:
        if _connection is not None:
            _connection.retire()
            _connection = None
        _settings = (uri or None, database or _DEFAULT_DATABASE)
        benchmark_cache_factory.clear()


def _current_settings():
    global _settings
    with _lock:
        if _settings is None:
            _settings = (os.environ.get("KESTRUM_CACHE_MONGODB_URI") or None,
                         os.environ.get("KESTRUM_CACHE_DATABASE") or _DEFAULT_DATABASE)
        return _settings


def _open_connection():
    """The connection of the current settings, created on first use; None when caching is off.
    Under ``_lock``."""
    global _connection
    uri, name = _current_settings()
    if uri is None:
        return None
    if _connection is None:
        from kestrum.const import MongoCollections

        connection = _Connection(uri)
        try:
            _ensure_unique_index(connection.client[name][MongoCollections.BENCHMARK_BOND_FACTOR])
        except BaseException:
            connection.client.close()
            raise
        _connection = connection
    return _connection


def get_cache_mongo_database():
    """The pymongo Database of the cache, or None when caching is off."""
    with _lock:
        connection = _open_connection()
        return None if connection is None else connection.client[_current_settings()[1]]


@contextlib.contextmanager
def _database():
    """The cache database for the length of one store call, whose client stays open meanwhile."""
    with _lock:
        connection = _open_connection()
        if connection is None:
            raise RuntimeError("the benchmark cache is off: no cache database is configured")
        connection.running += 1
        name = _current_settings()[1]
    try:
        yield connection.client[name]
    finally:
        with _lock:
            connection.release()


def _ensure_unique_index(collection):
    collection.create_index(_UNIQUE_KEY, unique=True, name="order_book_id_date")


class BenchmarkCacheFactory:
    """Registry of stores, one per key for the life of the process (or until ``configure``)."""

    def __init__(self):
        self._stores = {}

    @property
    def cache_enabled(self):
        return _current_settings()[0] is not None

    def setdefault(self, key, constructor):
        with _lock:
            if key not in self._stores:
                self._stores[key] = constructor()
            return self._stores[key]

    def clear(self):
        with _lock:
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


def to_document(fields):
    """``fields`` (a dict) as a new document that the cache database stores as it is meant:

    - numpy scalars become plain numbers and pandas Timestamps datetimes;
    - NaN, +inf and -inf become null (not every MongoDB-compatible server takes them; pandas reads
      null back as NaN);
    - nested dicts, lists and tuples are converted throughout;
    - every field name, nested ones included, must be a string (TypeError) without "." and not
      starting with "$" (ValueError), which the server would read as paths and operators.
    """
    if not isinstance(fields, dict):
        raise TypeError(f"a document must be a dict, got {type(fields).__name__}")
    return _plain(fields)


def _plain(value):
    if isinstance(value, dict):
        return {_field_name(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, pd.Timestamp):
        return value.to_pydatetime()
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def _field_name(name):
    if not isinstance(name, str):
        raise TypeError(f"document field names must be strings, got {type(name).__name__} {name!r}")
    if "." in name or name.startswith("$"):
        raise ValueError(f"document field name {name!r} must not hold '.' nor start with '$'")
    return name


def save_documents(collection, documents):
    """Stores converted ``documents`` (see ``to_document``), each with "order_book_id" and "date",
    into the pymongo ``collection``: one document per pair, replacing a stored one.

    The unique index on the pair is ensured at every call, so that a collection dropped since is
    indexed again. Writers that upsert the same new pair at once race, and the server refuses all
    but one: a refused bulk upsert is written again, and then replaces what the winner stored.
    """
    from pymongo import ReplaceOne
    from pymongo.errors import BulkWriteError

    requests = [ReplaceOne({"order_book_id": doc["order_book_id"], "date": doc["date"]}, doc, upsert=True)
                for doc in documents]
    if not requests:
        return
    _ensure_unique_index(collection)
    # A lost race leaves its pair stored for good, so each attempt gets past one more pair at
    # least: one attempt per request is always enough.
    for attempt in range(len(requests) + 1):
        try:
            collection.bulk_write(requests, ordered=True)
            return
        except BulkWriteError as exc:
            errors = exc.details.get("writeErrors", [])
            if not errors or any(e.get("code") != 11000 for e in errors) or attempt == len(requests):
                raise
        except KeyError as exc:
            # Some servers answer a lost upsert race without the "nModified" count, and the driver
            # fails reading that answer.
            if exc.args != ("nModified",) or attempt == len(requests):
                raise


class BenchmarkDateSeriesCache:
    """A store of one document per (index, date) in ``collection``; reads return ``projection``."""

    def __init__(self, collection, projection):
        if not isinstance(collection, str) or not collection:
            raise TypeError("collection must be a non-empty string")
        self.collection_name = collection
        self.projection = dict(projection) if projection is not None else None

    def __repr__(self):
        return f"BenchmarkDateSeriesCache(collection={self.collection_name!r})"

    def missed_period(self, order_book_id, dates):
        """None when every date is stored for the identifier; else the missing dates, ascending,
        as a list of Timestamps."""
        oid = _identifier(order_book_id)
        wanted = sorted(set(_dates(dates)))
        if not wanted:
            return None
        with _database() as database:
            stored = {d["date"] for d in database[self.collection_name].find(
                {"order_book_id": oid, "date": {"$gte": wanted[0], "$lte": wanted[-1]}},
                {"_id": 0, "date": 1})}
        missing = [pd.Timestamp(d) for d in wanted if d not in stored]
        return missing or None

    def multi_save(self, documents):
        """Stores each document, replacing the one of the same identifier and date."""
        converted = []
        for doc in documents:
            if not isinstance(doc, dict):
                raise TypeError(f"documents must be dicts, got {type(doc).__name__}")
            oid, date = _identifier(doc.get("order_book_id")), _datetime(doc.get("date"))
            plain = to_document(doc)
            plain["order_book_id"], plain["date"] = oid, date
            plain.pop("_id", None)
            converted.append(plain)
        if converted:
            with _database() as database:
                save_documents(database[self.collection_name], converted)

    def get_period_data(self, order_book_id, dates):
        """The stored documents of the identifier on exactly the requested dates, ascending by
        date, with the projected fields."""
        oid = _identifier(order_book_id)
        wanted = sorted(set(_dates(dates)))
        if not wanted:
            return []
        with _database() as database:
            cursor = database[self.collection_name].find({"order_book_id": oid, "date": {"$in": wanted}},
                                                         self.projection)
            return sorted(cursor, key=lambda d: d.get("date") or datetime.datetime.min)
