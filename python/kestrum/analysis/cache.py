"""Benchmark caches in MongoDB.

Settings: ``configure(uri, database, timeouts)``, or the environment variables
KESTRUM_CACHE_MONGODB_URI and KESTRUM_CACHE_DATABASE (database name default "kestrum_cache") read
on first use. Without a URI caching is off: ``benchmark_cache_factory.cache_enabled`` is false and
``get_cache_mongo_database()`` answers None.

Every wait on the server is bounded, so that a server that stops answering fails the analysis
instead of holding it: the client's connect, server-selection, socket and connection-pool timeouts
are ``DEFAULT_TIMEOUTS`` unless ``timeouts`` says otherwise, and an option written in the URI wins
over both. A bulk write waits at most the socket timeout for each answer of the server.

Stored documents, one per (identifier, date), under a unique index on the two:

    {"order_book_id": <str>, "date": <datetime at midnight>, ...payload fields}

Every document goes through ``to_document`` before it is written: a missing or infinite float
(NaN, +inf, -inf) is stored as null, which pandas reads back as NaN, and field names the server
would misread are refused. ``save_documents`` writes them. Identifiers reach the database only as
equality values of filters; anything but a string is refused before a query is built. Neither a
store's text form nor any message carries the URI.

The caches hold derived data, so they heal instead of trusting what they find: a reader checks
each document it uses against the ``DocumentShape`` its writer gives (fields, their types, one
document per identifier and date). A document that fails, or a date that several documents claim,
counts as missing, with a warning through the analysis logger naming the collection, the key and
the field, so the date is computed again and its document replaced. A writer re-creates the unique
index when it is missing, and first repairs a collection that holds several documents of one key
(written while the index was gone): their first stays, and the replacement lands on it.

Documents that hold lists of table rows (one list per table, the rows of the document's date):
``stored_dates``, ``save_rows`` and ``read_rows`` find the dates stored, save tables and read a
window back as tables.

Threads: the settings, the client and each registered store are created once, whichever thread
asks first. ``configure`` replaces the client; the old one is closed once no store call runs on it.
"""
import collections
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
_INDEX_NAME = "order_book_id_date"
# A server may take long over a bulk write of a wide span, so the socket waits longest.
DEFAULT_TIMEOUTS = {"connectTimeoutMS": 10_000, "serverSelectionTimeoutMS": 10_000,
                    "socketTimeoutMS": 120_000, "waitQueueTimeoutMS": 120_000}
# Guards the settings, the connection and the registry of stores. Reentrant: ``configure`` clears
# the registry, and a store constructor may itself ask for the database.
_lock = threading.RLock()
_settings = None  # (uri, database name, timeouts) once read or configured
_connection = None


def _client_options(uri, timeouts):
    """The timeouts that the URI does not set itself."""
    from pymongo import uri_parser
    from pymongo.errors import InvalidURI

    query = uri.partition("?")[2]
    try:
        written = uri_parser.split_options(query, validate=False) if query else {}
    except InvalidURI:
        written = {}  # the client reports the URI's fault itself
    return {name: ms for name, ms in timeouts.items() if name not in written}


class _Connection:
    """A client and the number of store calls running on it. A retired client (one that
    ``configure`` replaced) is closed when its last running call ends, never under it."""

    def __init__(self, uri, timeouts):
        import pymongo

        self.client = pymongo.MongoClient(uri, tz_aware=False, **_client_options(uri, timeouts))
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


def _checked_timeouts(timeouts):
    resolved = dict(DEFAULT_TIMEOUTS)
    for name, ms in (timeouts or {}).items():
        if name not in DEFAULT_TIMEOUTS:
            raise ValueError(f"unknown cache timeout {name!r}; known: {', '.join(DEFAULT_TIMEOUTS)}")
        if isinstance(ms, bool) or not isinstance(ms, (int, float)) or not ms > 0 or not math.isfinite(ms):
            raise ValueError(f"cache timeout {name} must be a positive number of milliseconds, got {ms!r}")
        resolved[name] = ms
    return resolved


def configure(uri=None, database=None, timeouts=None):
    """Sets the cache database; ``uri=None`` turns caching off. ``timeouts``: client timeouts in
    milliseconds by their pymongo names, each defaulting to ``DEFAULT_TIMEOUTS``; one written in
    the URI wins. Drops registered stores."""
    global _settings, _connection
    resolved = _checked_timeouts(timeouts)
    with _lock:
        if _connection is not None:
            _connection.retire()
            _connection = None
        _settings = (uri or None, database or _DEFAULT_DATABASE, resolved)
        benchmark_cache_factory.clear()


def _current_settings():
    global _settings
    with _lock:
        if _settings is None:
            _settings = (os.environ.get("KESTRUM_CACHE_MONGODB_URI") or None,
                         os.environ.get("KESTRUM_CACHE_DATABASE") or _DEFAULT_DATABASE, dict(DEFAULT_TIMEOUTS))
        return _settings


def _open_connection():
    """The connection of the current settings, created on first use; None when caching is off.
    Under ``_lock``."""
    global _connection
    uri, name, timeouts = _current_settings()
    if uri is None:
        return None
    if _connection is None:
        from kestrum.const import MongoCollections

        connection = _Connection(uri, timeouts)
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


def _plain_datetime(value):
    return value.to_pydatetime() if isinstance(value, pd.Timestamp) else value


def _in_window(order_book_id, start, end):
    return {"order_book_id": _identifier(order_book_id),
            "date": {"$gte": _plain_datetime(start), "$lte": _plain_datetime(end)}}


# ------------------------------------------------------------------------------------------------
# Documents as their writers give them


class Rows:
    """A list field of table rows, as its writer gives it: never empty; each row a document whose
    fields are the ``labels`` in this order (text, except "date", the document's own date), then
    number fields (a float, or null for a missing value): exactly ``numbers`` when given, else the
    same names in every row of the list, and the same as those of the list ``like`` when given.
    No two rows of a list share their labels."""

    __slots__ = ("labels", "numbers", "like")

    def __init__(self, labels, numbers=None, like=None):
        self.labels = tuple(labels)
        self.numbers = None if numbers is None else tuple(numbers)
        self.like = like


class DocumentShape:
    """The payload a writer gives each document besides "order_book_id" and "date": ``numbers``,
    fields holding a float or null, and ``lists``, list fields by name (``Rows``). A document read
    whole or through a projection has exactly the fields of its shape that the read returns."""

    __slots__ = ("numbers", "lists")

    def __init__(self, numbers=(), lists=None):
        self.numbers = tuple(numbers)
        self.lists = dict(lists or {})


def _elements(name_key):
    return Rows((name_key,), ("value",))


# The shapes of the stores' documents, by collection (the bond index cache gives its own); a store
# of another collection checks only that each date has one document.
def _store_shapes():
    from kestrum.const import MongoCollections as C

    factors = DocumentShape(lists={"industry": _elements("factor"), "returns": _elements("industry"),
                                   "factors": _elements("factor")})
    return {C.BENCHMARK_HOLDING_RETURNS: DocumentShape(numbers=("return",)),
            C.BENCHMARK_FACTOR_SW2021: factors, C.BENCHMARK_FACTOR_V2_SW2021: factors,
            C.BENCHMARK_FACTOR_CITICS2019: factors, C.BENCHMARK_FACTOR_V2_CITICS2019: factors}


def _returned(projection):
    """Whether a read with ``projection`` returns a field."""
    if not projection:
        return lambda name: True
    shown = {k for k, v in projection.items() if v and k != "_id"}
    if shown:
        return shown.__contains__
    return lambda name: name not in projection


def _is_number(value):
    return value is None or type(value) is float


def _rows_problem(field, rows, list_shape, date, names_of):
    """The first place where a list differs from ``list_shape``, or None; the rows' number fields
    go to ``names_of``."""
    if type(rows) is not list or not rows:
        return field
    if any(type(row) is not dict for row in rows):
        return f"{field}[{next(i for i, row in enumerate(rows) if type(row) is not dict)}]"
    n_labels = len(list_shape.labels)
    names_of_rows = [tuple(row) for row in rows]
    if list_shape.numbers is not None:
        expected = list_shape.labels + list_shape.numbers
    else:
        # The names most rows have, so that the odd row is the one named.
        expected = collections.Counter(names_of_rows).most_common(1)[0][0]
        if expected[:n_labels] != list_shape.labels:
            return f"{field}[0]"
    keys = set()
    for i, (row, names) in enumerate(zip(rows, names_of_rows)):
        where = f"{field}[{i}]"
        if names != expected:
            odd = [n for n in expected if n not in row] or [n for n in names if n not in expected]
            return f"{where}.{odd[0]}" if odd else where
        values = tuple(row.values())
        for name, value in zip(list_shape.labels, values):
            sound = type(value) is datetime.datetime and value == date if name == "date" else type(value) is str
            if not sound:
                return f"{where}.{name}"
        for name, value in zip(names[n_labels:], values[n_labels:]):
            if not _is_number(value):
                return f"{where}.{name}"
        key = values[:n_labels]
        if key in keys:
            return where
        keys.add(key)
    names_of[field] = expected[n_labels:]
    return None


def _document_problem(document, shape, returned, lists_required):
    """The first field of ``document`` that its writer would not have given it, or None; without a
    shape only the date is checked. With ``lists_required`` false a list the document lacks is no
    fault (it reads as empty)."""
    date = document.get("date")
    if type(date) is not datetime.datetime:
        return "date"
    if shape is None:
        return None
    allowed = {"_id", "order_book_id", "date", *shape.numbers, *shape.lists}
    for name in document:
        if name not in allowed:
            return name
    for name in shape.numbers:
        if returned(name) and (name not in document or not _is_number(document[name])):
            return name
    names_of = {}
    for name, list_shape in shape.lists.items():
        if not returned(name):
            continue
        if name not in document:
            if lists_required:
                return name
            continue
        problem = _rows_problem(name, document[name], list_shape, date, names_of)
        if problem is not None:
            return problem
    for name, list_shape in shape.lists.items():
        if list_shape.like in names_of and name in names_of and names_of[name] != names_of[list_shape.like]:
            return name
    return None


def _warn(text):
    from kestrum.analysis.context import analysis_context

    analysis_context.logger.warning(text)


def _sorted_out(documents, shape, returned, collection_name, order_book_id, finding, lists_required=True):
    """The sound documents by date (the first where several are), in the order read, and the
    dates on which an unsound or several documents lie. ``finding`` is true when looking for the
    dates to compute, false when reading; each doubtful date is logged as a warning."""
    sound, doubtful, counts = {}, set(), {}
    for document in documents:
        date = document.get("date")
        key = date if isinstance(date, datetime.datetime) else None
        counts[key] = counts.get(key, 0) + 1
        problem = _document_problem(document, shape, returned, lists_required)
        if problem is not None:
            doubtful.add(key)
            _warn(f"benchmark cache {collection_name}: the document of {order_book_id} on {date} is not as its "
                  f"writer stores it, at field {problem}; " + ("it counts as missing" if finding else "it is not read"))
        elif key not in sound:
            sound[key] = document
    for date, count in counts.items():
        if count > 1:
            doubtful.add(date)
            _warn(f"benchmark cache {collection_name}: {count} documents of {order_book_id} on {date}; "
                  + ("they count as missing" if finding else "the first sound one is read"))
    return sound, doubtful


# ------------------------------------------------------------------------------------------------
# Writing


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


def _is_duplicate_key(error):
    # MongoDB says E11000; a server on SQLite passes on its "UNIQUE constraint failed".
    return error.code == 11000 or "UNIQUE constraint failed" in str(error)


def _remove_repeated_keys(collection):
    """Deletes every document but the first of each (identifier, date) pair; the number deleted."""
    kept, extra = set(), []
    for document in collection.find({}, {"order_book_id": 1, "date": 1}).sort("_id", 1):
        # as text: a key written by hand need not be hashable
        key = (repr(document.get("order_book_id")), repr(document.get("date")))
        if key in kept:
            extra.append(document["_id"])
        kept.add(key)
    if extra:
        collection.delete_many({"_id": {"$in": extra}})
        _warn(f"benchmark cache {collection.name}: removed {len(extra)} documents that repeated an "
              f"(order_book_id, date) pair, to index the collection again")
    return len(extra)


def _ensure_unique_index(collection):
    """The unique index on (identifier, date), created when it is missing (a dropped collection),
    after repairing a collection that holds several documents of one pair."""
    from pymongo.errors import OperationFailure

    # Writers that still use the collection unindexed may add a repeat meanwhile: a few rounds.
    for _ in range(3):
        try:
            collection.create_index(_UNIQUE_KEY, unique=True, name=_INDEX_NAME)
            return
        except OperationFailure as exc:
            if not _is_duplicate_key(exc):
                raise
        _remove_repeated_keys(collection)
    collection.create_index(_UNIQUE_KEY, unique=True, name=_INDEX_NAME)


def save_documents(collection, documents):
    """Stores converted ``documents`` (see ``to_document``), each with "order_book_id" and "date",
    into the pymongo ``collection``: one document per pair, replacing a stored one.

    The unique index on the pair is ensured before the write and again after it, so that a
    collection dropped meanwhile is indexed (and repaired) again. Writers that upsert the same new
    pair at once race, and the server refuses all but one: a refused bulk upsert is written again,
    and then replaces what the winner stored.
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
            break
        except BulkWriteError as exc:
            errors = exc.details.get("writeErrors", [])
            if not errors or any(e.get("code") != 11000 for e in errors) or attempt == len(requests):
                raise
        except KeyError as exc:
            # Some servers answer a lost upsert race without the "nModified" count, and the driver
            # fails reading that answer.
            if exc.args != ("nModified",) or attempt == len(requests):
                raise
    _ensure_unique_index(collection)


# ------------------------------------------------------------------------------------------------
# Documents that hold lists of table rows


def _rows_of(table):
    """The rows of a table as documents: index levels, then the columns as floats."""
    names = list(table.index.names)
    if "date" not in names or any(not isinstance(n, str) for n in names):
        raise ValueError(f"the rows' index must have named levels, one of them 'date'; got {names}")
    return table.astype(float).reset_index().to_dict("records")


def save_rows(collection, order_book_id, tables):
    """Stores ``tables`` ({list field: DataFrame}) of the identifier: one document per date that
    a table's rows hold, with the rows of that date in each table's list (tables without a row
    that day give no list), replacing a stored document of the identifier and date. Documents
    follow the order in which their dates are first met, table by table."""
    oid = _identifier(order_book_id)
    by_date = {}
    for field, table in tables.items():
        for row in _rows_of(table):
            by_date.setdefault(row["date"], {}).setdefault(field, []).append(row)
    documents = []
    for date, document in by_date.items():
        document["order_book_id"], document["date"] = oid, date
        documents.append(to_document(document))
    save_documents(collection, documents)


def _window(collection, order_book_id, start, end, shape, finding):
    """``_sorted_out`` of the identifier's documents from ``start`` to ``end``."""
    cursor = collection.find(_in_window(order_book_id, start, end), {"_id": 0})
    # A document the writer gave no list for a table without rows that day reads as it is, but
    # is computed again.
    return _sorted_out(cursor, shape, _returned(None), collection.name, order_book_id, finding,
                       lists_required=finding)


def stored_dates(collection, order_book_id, start, end, shape):
    """The dates from ``start`` to ``end`` (both included) on which the identifier has one
    document, sound by ``shape``, ascending."""
    sound, doubtful = _window(collection, order_book_id, start, end, shape, finding=True)
    return sorted(date for date in sound if date not in doubtful)


def _empty_index(labels):
    levels = [pd.DatetimeIndex([], name=n) if n == "date" else pd.Index([], dtype=object, name=n) for n in labels]
    return levels[0] if len(levels) == 1 else pd.MultiIndex.from_arrays(levels, names=labels)


def _table(rows, labels):
    """One table of row documents: indexed by the labels, the other fields as float columns in
    the order they first occur, missing where a row lacks one."""
    if not rows:
        return pd.DataFrame(index=_empty_index(labels))
    table = pd.DataFrame.from_records(rows)
    numbers = [c for c in table.columns if c not in labels]
    table[numbers] = table[numbers].astype(float)
    if "date" in labels:
        table["date"] = pd.to_datetime(table["date"])
    return table.set_index(list(labels) if len(labels) > 1 else labels[0])


def read_rows(collection, order_book_id, start, end, shape):
    """The tables stored for the identifier from ``start`` to ``end`` (both included), one per
    list of ``shape``, in its order: the rows of the sound documents in the order read, one
    document per date; a list a document lacks adds no rows."""
    sound, _ = _window(collection, order_book_id, start, end, shape, finding=False)
    rows = {name: [] for name in shape.lists}
    for document in sound.values():
        for name in shape.lists:
            rows[name] += document.get(name, ())
    return [_table(rows[name], list_shape.labels) for name, list_shape in shape.lists.items()]


# ------------------------------------------------------------------------------------------------
# Stores of the benchmark caches


class BenchmarkDateSeriesCache:
    """A store of one document per (index, date) in ``collection``; reads return ``projection``."""

    def __init__(self, collection, projection):
        if not isinstance(collection, str) or not collection:
            raise TypeError("collection must be a non-empty string")
        self.collection_name = collection
        self.projection = dict(projection) if projection is not None else None
        self._shape = _store_shapes().get(collection)

    def __repr__(self):
        return f"BenchmarkDateSeriesCache(collection={self.collection_name!r})"

    def _documents(self, order_book_id, dates, finding):
        oid = _identifier(order_book_id)
        wanted = sorted(set(_dates(dates)))
        if not wanted:
            return wanted, {}, set()
        with _database() as database:
            cursor = database[self.collection_name].find({"order_book_id": oid, "date": {"$in": wanted}},
                                                         self.projection)
            sound, doubtful = _sorted_out(cursor, self._shape, _returned(self.projection), self.collection_name,
                                          oid, finding)
        return wanted, sound, doubtful

    def missed_period(self, order_book_id, dates):
        """None when every date is stored, soundly, for the identifier; else the missing dates,
        ascending, as a list of Timestamps."""
        wanted, sound, doubtful = self._documents(order_book_id, dates, finding=True)
        missing = [pd.Timestamp(d) for d in wanted if d not in sound or d in doubtful]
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
        """The stored documents of the identifier on exactly the requested dates, one per date,
        ascending by date, with the projected fields; a document unlike its writer's is left out."""
        _, sound, _ = self._documents(order_book_id, dates, finding=False)
        return [sound[date] for date in sorted(sound)]
