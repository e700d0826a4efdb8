"""The in-memory market that the client answers from.

A ``Market`` is two calendars and a dict of pandas tables. Tests build one with only the rows a
case needs; ``movarex.sample`` builds a large consistent one. Every table is optional: an absent
table behaves as an empty one. Layouts (long tables, one row per key):

============================  ====================================================================
table                         columns
============================  ====================================================================
``instruments``               order_book_id, type, asset_type, symbol, and any record attributes
                              (product, underlying_order_book_id, industry_name, listed_date, ...)
``prices``                    order_book_id, date, close [, open, high, low, settlement, volume,
                              adj_factor]; adj_factor (default 1) turns closes into total-return
                              prices
``returns``                   order_book_id, date, return; instruments that have prices but no
                              rows here get returns derived from their prices
``index_weights``             index_id, date, order_book_id, weight (stock and bond indexes)
``industries``                standard, order_book_id, start_date, industry
``factor_exposures``          model, order_book_id, date, then one column per style/country factor
``factor_returns``            model, industry_mapping, date, factor, value
``yield_curve``               date, then one column per tenor label ("0S", "1M", ..., "50Y")
``interbank_rates``           code, date, rate
``bond_index_valuations``     order_book_id, date, price_eod [, other valuation fields]
``bond_basic_info``           order_book_id, then one column per field: symbol, abbrev_symbol,
                              sector1, sector2, coupon_frequency (payments a year, 0 for none),
                              coupon_rate (annual fraction), coupon_method ("fixed_rate",
                              "zero_coupon", "floating_rate", ...), value_date, maturity_date,
                              maturity_year (term in years), initial_maturity_date, par_value
``bond_valuations``           order_book_id, date [, valuation_type ("short" when absent; "long"
                              values a bond with options to its final maturity), source
                              ("chinabond" when absent)], then one column per field: ytm,
                              time_to_maturity, period_of_repayment (years), dirty_price_eod,
                              clean_price, accrued_interest_eod, accrued_interest_intraday,
                              residual_principal (amounts per 100 of original face),
                              modified_duration, curve_name, implied_credit_rate; a (bond, date)
                              pair may repeat
``bond_exposures``            order_book_id, date [, valuation_type], krd_3m, krd_6m, krd_1y,
                              krd_3y, krd_5y, krd_7y, krd_10y, krd_30y, effective_convexity
``bond_yield_curves``         curve_name, curve_type ("yield_curve" or "spot_rate_curve"), date,
                              tenor (years, a number), rate (annual fraction)
``bond_sectors``              standard, level, order_book_id, sector (a bond may repeat)
``bond_info_adjustments``     order_book_id, date, publish_date, then one column per adjusted
                              basic-information field (coupon_rate, ...); missing where a row
                              does not adjust that field
``bond_prepayments``          order_book_id, date, pay_type, prepay_ratio (fraction of par)
``bond_cash_flows``           order_book_id, cash_flow_type ("initial" or "expected"), date (of
                              payment), total_payment [, interest_payment, principal_payment]
``bond_options``              order_book_id, clause_type ("回售", "赎回", ...), exec_date
``funds``                     order_book_id, type [, symbol, ...] (public funds)
``convertibles``              order_book_id, stock_code, par_value, listed_date [, symbol, ...]
``conversion_prices``         order_book_id, info_date, effective_date, conversion_price
============================  ====================================================================

Other names are kept as given, for data that later services read. Industry factor exposures are
not stored: they are the 0/1 memberships of the industry standard that
``factor_industry_standards`` assigns to each industry mapping.

The market knows the identifiers that its tables name (in an order_book_id column, and the
index_id of the index weights); answers have no column or row for any other identifier, as a
client answers for instruments it does not have.
"""
import functools
import threading

import numpy as np
import pandas as pd

from ._dates import MarketDateError, fmt, to_timestamp, to_timestamps

TABLE_COLUMNS = {
    "instruments": ["order_book_id", "type", "asset_type", "symbol"],
    "prices": ["order_book_id", "date", "close"],
    "returns": ["order_book_id", "date", "return"],
    "index_weights": ["index_id", "date", "order_book_id", "weight"],
    "industries": ["standard", "order_book_id", "start_date", "industry"],
    "factor_exposures": ["model", "order_book_id", "date"],
    "factor_returns": ["model", "industry_mapping", "date", "factor", "value"],
    "yield_curve": ["date"],
    "interbank_rates": ["code", "date", "rate"],
    "bond_index_valuations": ["order_book_id", "date", "price_eod"],
    "bond_basic_info": ["order_book_id"],
    "bond_valuations": ["order_book_id", "date"],
    "bond_exposures": ["order_book_id", "date"],
    "bond_yield_curves": ["curve_name", "curve_type", "date", "tenor", "rate"],
    "bond_sectors": ["standard", "level", "order_book_id", "sector"],
    "bond_info_adjustments": ["order_book_id", "date", "publish_date"],
    "bond_prepayments": ["order_book_id", "date", "pay_type", "prepay_ratio"],
    "bond_cash_flows": ["order_book_id", "cash_flow_type", "date", "total_payment"],
    "bond_options": ["order_book_id", "clause_type", "exec_date"],
    "funds": ["order_book_id", "type"],
    "convertibles": ["order_book_id", "stock_code", "par_value", "listed_date"],
    "conversion_prices": ["order_book_id", "info_date", "effective_date", "conversion_price"],
}

_DATE_COLUMNS = ("date", "start_date", "listed_date", "de_listed_date", "maturity_date",
                 "info_date", "effective_date", "value_date", "initial_maturity_date", "publish_date",
                 "exec_date")

# Record kinds whose underlying attribute must be present even when unknown.
_UNDERLYING_KINDS = ("option", "Future")


class Instrument:
    """An instrument record: attributes are the non-missing fields of its table row."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in self.__dict__.items())
        return f"Instrument({fields})"

    def __eq__(self, other):
        return isinstance(other, Instrument) and self.__dict__ == other.__dict__


def _missing(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _record(row):
    fields = {k: v for k, v in row.items() if not _missing(v)}
    if fields.get("type") in _UNDERLYING_KINDS:
        fields.setdefault("underlying_order_book_id", None)
    for k, v in fields.items():
        if isinstance(v, np.generic):
            fields[k] = v.item()
    return Instrument(**fields)


class Market:
    """Calendars and tables of one market; see the module text for the table layouts. Several
    threads may read one market at once."""

    def __init__(self, exchange_calendar, bank_calendar=None, *, factor_industry_standards=None,
                 **tables):
        self.exchange_calendar = _calendar(exchange_calendar, "exchange_calendar")
        self.bank_calendar = (self.exchange_calendar if bank_calendar is None
                              else _calendar(bank_calendar, "bank_calendar"))
        both = self.exchange_calendar.union(self.bank_calendar)
        if len(both) == 0:
            raise ValueError("a market needs at least one trading date")
        self.first_date, self.last_date = both[0], both[-1]
        self.factor_industry_standards = dict(
            factor_industry_standards or {"sw2021": "shenwan", "citics2019": "zhongxin"})
        self.tables = {}
        # Per market, so that a dropped market takes its cached views with it.
        self.index_weights_wide = _built_once(self._index_weights_wide)
        self.industry_codes = _built_once(self._industry_codes)
        self.identifier_blocks = _built_once(self._identifier_blocks)
        self.exposure_blocks = _built_once(self._exposure_blocks)
        for name, table in tables.items():
            self.tables[name] = _normalise(name, table)
        if "prices" in self.tables:
            self.tables["returns"] = _with_price_returns(self.table("returns"), self.tables["prices"])
        for table in self.tables.values():
            _with_lookups(table)

    def __repr__(self):
        sizes = ", ".join(f"{k}={len(v)}" for k, v in self.tables.items())
        return f"Market({fmt(self.first_date)}..{fmt(self.last_date)}, {sizes})"

    def table(self, name):
        """The named table, or an empty one with its key columns."""
        if name in self.tables:
            return self.tables[name]
        return pd.DataFrame(columns=TABLE_COLUMNS.get(name, []))

    # dates -------------------------------------------------------------------------------------
    def date(self, value, name="date"):
        ts = to_timestamp(value, name)
        self._check_range(ts, name)
        return ts

    def dates(self, values, name="dates"):
        idx = to_timestamps(values, name)
        if len(idx):
            lo, hi = idx.min(), idx.max()
            self._check_range(lo, name)
            self._check_range(hi, name)
        return idx

    def _check_range(self, ts, name):
        if ts < self.first_date or ts > self.last_date:
            raise MarketDateError(
                f"{name} {fmt(ts)} is outside the market calendar "
                f"({fmt(self.first_date)} to {fmt(self.last_date)})")

    def calendar(self, bank=False):
        return self.bank_calendar if bank else self.exchange_calendar

    def trading_dates(self, start, end, bank=False):
        cal = self.calendar(bank)
        lo, hi = self.date(start, "start_date"), self.date(end, "end_date")
        return cal[(cal >= lo) & (cal <= hi)]

    def is_trading_date(self, date, bank=False):
        return self.date(date) in self.calendar(bank)

    def previous_trading_date(self, date, n=1, bank=False):
        ts = self.date(date)
        cal = self.calendar(bank)
        pos = cal.searchsorted(ts, side="left") - n
        if n < 1 or pos < 0:
            raise MarketDateError(f"the market has no {_kind(bank)} trading date {n} before {fmt(ts)}")
        return cal[pos]

    def next_trading_date(self, date, n=1, bank=False):
        ts = self.date(date)
        cal = self.calendar(bank)
        pos = cal.searchsorted(ts, side="right") + n - 1
        if n < 1 or pos >= len(cal):
            raise MarketDateError(f"the market has no {_kind(bank)} trading date {n} after {fmt(ts)}")
        return cal[pos]

    # lookups -----------------------------------------------------------------------------------
    @functools.cached_property
    def _instrument_rows(self):
        table = self.table("instruments")
        return {row["order_book_id"]: row for row in table.to_dict("records")}

    @functools.cached_property
    def _fund_rows(self):
        return {row["order_book_id"]: row for row in self.table("funds").to_dict("records")}

    @functools.cached_property
    def _convertible_rows(self):
        return {row["order_book_id"]: row for row in self.table("convertibles").to_dict("records")}

    @functools.cached_property
    def _bond_rows(self):
        return {row["order_book_id"]: row for row in self.table("bond_basic_info").to_dict("records")}

    @functools.cached_property
    def bond_index_ids(self):
        """The identifiers that have bond index valuations."""
        return frozenset(self.table("bond_index_valuations")["order_book_id"])

    @functools.cached_property
    def known_ids(self):
        """The identifiers the market knows: every identifier that a table names in its
        order_book_id column, and every index that has constituent weights."""
        names = [t["order_book_id"].to_numpy() for t in self.tables.values() if "order_book_id" in t.columns]
        if "index_weights" in self.tables:
            names.append(self.tables["index_weights"]["index_id"].to_numpy())
        return frozenset(pd.unique(np.concatenate(names))) if names else frozenset()

    def without_unknown(self, ids, positions):
        """`ids` and their `positions` in a table (-1 where the table lacks one) less the
        identifiers that the table lacks and the market does not know either."""
        if not (positions < 0).any():
            return ids, positions
        kept = [p >= 0 or i in self.known_ids for i, p in zip(ids, positions)]
        return [i for i, k in zip(ids, kept) if k], positions[kept]

    @staticmethod
    def _lookup(rows, order_book_id):
        row = rows.get(order_book_id) if isinstance(order_book_id, str) else None
        return None if row is None else _record(row)

    def instrument(self, order_book_id):
        return self._lookup(self._instrument_rows, order_book_id)

    def fund(self, order_book_id):
        return self._lookup(self._fund_rows, order_book_id)

    def convertible(self, order_book_id):
        return self._lookup(self._convertible_rows, order_book_id)

    def bond(self, order_book_id):
        return self._lookup(self._bond_rows, order_book_id)

    @functools.cached_property
    def returns_wide(self):
        """Daily returns as dates by instruments."""
        table = self.table("returns")
        if table.empty:
            return pd.DataFrame(dtype=float, index=pd.DatetimeIndex([], name="date"))
        wide = table.pivot(index="date", columns="order_book_id", values="return").astype(float)
        return _with_lookups(wide.sort_index())

    def price_table(self, order_book_ids, start, end):
        prices = self.table("prices")
        if prices.empty:
            return prices
        mask = prices["order_book_id"].isin(order_book_ids) & prices["date"].between(start, end)
        return prices.loc[mask]

    def bounded(self, rows, date_column, start=None, end=None):
        """The `rows` whose `date_column` lies in [start, end] (either bound optional)."""
        keep = None
        if start is not None:
            keep = rows[date_column] >= self.date(start, "start_date")
        if end is not None:
            before_end = rows[date_column] <= self.date(end, "end_date")
            keep = before_end if keep is None else keep & before_end
        return rows if keep is None else rows.loc[keep]

    def window(self, name, order_book_ids, date_column, start=None, end=None, then_by=(), kinds=()):
        """The rows of table `name` of the identifiers whose `date_column` lies in [start, end]
        (either bound optional), grouped by identifier in the order asked, ascending by the
        `then_by` columns within each. `kinds`: (column, value, default) triples that keep only
        the rows whose column holds the value (a table without the column holds only `default`)."""
        lo = None if start is None else self.date(start, "start_date")
        hi = None if end is None else self.date(end, "end_date")
        blocks = self.identifier_blocks(name, tuple(then_by), tuple(kinds))
        if lo is None and hi is None:
            return blocks.table.iloc[blocks.positions(order_book_ids)]
        if blocks.dated_by != date_column:
            return self.bounded(blocks.table.iloc[blocks.positions(order_book_ids)], date_column, start, end)
        return blocks.table.iloc[blocks.positions(order_book_ids, lo, hi)]

    def dated_window(self, name, order_book_ids, start=None, end=None, kinds=()):
        """``window`` of a table by its "date" column, ascending by date within each identifier:
        the table's `IdentifierBlocks` and the positions of the rows among them; None when the
        kinds cannot key a cache or the dates are not plain datetimes (``window`` serves those)."""
        lo = None if start is None else self.date(start, "start_date")
        hi = None if end is None else self.date(end, "end_date")
        try:
            blocks = self.identifier_blocks(name, ("date",), tuple(kinds))
        except TypeError:  # an unhashable kind
            return None
        if blocks.dated_by is None:
            return None
        return blocks, blocks.positions(order_book_ids, lo, hi)

    def _identifier_blocks(self, name, then_by, kinds):
        """Table `name` (its rows of the `kinds` only) as `IdentifierBlocks`; served cached as
        ``identifier_blocks``, so that a request reads only its identifiers' rows."""
        table = self.table(name)
        for column, value, default in kinds:
            if column in table.columns:
                table = table.loc[table[column] == value]
            elif value != default:
                table = table.iloc[:0]
        return IdentifierBlocks(table, then_by)

    def _exposure_blocks(self):
        """The factor exposures split by model once, each model's rows as `ExposureBlocks`; served
        cached as ``exposure_blocks``, so that a request reads only its stocks' rows."""
        table = self.table("factor_exposures")
        return {model: ExposureBlocks(rows) for model, rows in table.groupby("model", sort=False)}

    def _index_weights_wide(self, index_id):
        """Constituent weights of one index as weight dates by constituents (sorted); served
        cached as ``index_weights_wide``."""
        table = self._index_weight_groups.get(index_id)
        if table is None:
            return None
        wide = table.pivot(index="date", columns="order_book_id", values="weight").astype(float)
        return _with_lookups(wide.sort_index().sort_index(axis=1))

    @functools.cached_property
    def _index_weight_groups(self):
        table = self.table("index_weights")
        return {k: g for k, g in table.groupby("index_id", sort=False)}

    def _industry_codes(self, standard):
        """(industry labels, start dates by stocks table of label positions, forward-filled);
        served cached as ``industry_codes``."""
        table = self.table("industries")
        rows = table.loc[table["standard"] == standard]
        if rows.empty:
            return None
        labels = pd.Index(pd.unique(rows["industry"]))
        codes = rows.assign(code=labels.get_indexer(rows["industry"]).astype(float))
        wide = codes.pivot_table(index="start_date", columns="order_book_id", values="code",
                                 aggfunc="last").sort_index().ffill()
        return _with_lookups(labels), _with_lookups(wide)


class IdentifierBlocks:
    """A table's rows sorted by identifier, then by the `then_by` columns (ties in table order), and
    each identifier's span of rows. When the first of those columns holds dates, each row also has
    a key: its identifier's block number, then its date's position among the table's dates (a
    missing date last), so that one search finds every identifier's rows in a window."""

    def __init__(self, table, then_by):
        self.table = table.sort_values(["order_book_id", *then_by], kind="stable")
        _with_lookups(self.table.columns)  # its rows are only ever taken by position
        ids = self.table["order_book_id"].to_numpy()
        starts = np.flatnonzero(np.r_[True, ids[1:] != ids[:-1]]) if len(ids) else np.empty(0, np.intp)
        self.block = dict(zip(ids[starts], range(len(starts))))
        self.bounds = np.r_[starts, len(ids)]
        self.dated_by = None
        dates = self.table[then_by[0]].to_numpy() if then_by else None
        if dates is not None and np.issubdtype(dates.dtype, np.datetime64):
            self.dated_by = then_by[0]
            missing = np.isnat(dates)
            self.days = np.unique(dates[~missing])
            codes = np.where(missing, len(self.days), self.days.searchsorted(dates))
            self.block_of_row = np.repeat(np.arange(len(starts)), np.diff(self.bounds))
            self.day_of_row = codes
            self.keys = self.block_of_row * (len(self.days) + 1) + codes

    def positions(self, order_book_ids, lo=None, hi=None):
        """Row positions of the identifiers (in the order asked, each once), only those dated in
        [lo, hi] when either bound is given."""
        blocks = np.array([self.block[i] for i in dict.fromkeys(order_book_ids) if i in self.block], np.intp)
        begin, stop = self.bounds[blocks], self.bounds[blocks + 1]
        if lo is not None or hi is not None:
            width = len(self.days) + 1
            if lo is not None:
                begin = self.keys.searchsorted(blocks * width + self.days.searchsorted(lo.to_datetime64()))
            last = len(self.days) if hi is None else self.days.searchsorted(hi.to_datetime64(), side="right")
            stop = self.keys.searchsorted(blocks * width + last)
        lengths = stop - begin
        return np.repeat(begin - (np.cumsum(lengths) - lengths), lengths) + np.arange(lengths.sum())

    def identifier_date_index(self, positions):
        """The (order_book_id, date) index of the rows at `positions` of a table dated by its
        first sort column, levels sorted as MultiIndex.from_arrays sorts them."""
        ids = self.table["order_book_id"].to_numpy()[self.bounds[:-1]]
        return _coded_index(ids, self.block_of_row[positions], self.days, self.day_of_row[positions],
                            self.table[self.dated_by].dtype)


def _coded_index(labels, label_codes, days, day_codes, date_dtype):
    """MultiIndex.from_arrays of (labels[label_codes], days[day_codes]) for ascending `labels`
    and `days`, a day code past the last day meaning a missing date."""
    def used(codes, n):
        seen = np.bincount(codes, minlength=n + 1)[:n] > 0
        remap = np.append(np.cumsum(seen) - 1, -1)
        return seen, remap[np.minimum(codes, n)]
    label_seen, label_codes = used(label_codes, len(labels))
    day_seen, day_codes = used(day_codes, len(days))
    return pd.MultiIndex(levels=[pd.Index(labels[label_seen], dtype=object, name="order_book_id"),
                                 pd.DatetimeIndex(days[day_seen].astype(date_dtype), name="date")],
                         codes=[label_codes, day_codes], names=["order_book_id", "date"],
                         verify_integrity=False)


class ExposureBlocks(IdentifierBlocks):
    """One model's exposure rows as `IdentifierBlocks` by date, with the factor values as floats,
    one array row per factor."""

    def __init__(self, rows):
        super().__init__(rows, ("date",))
        self.factors = [c for c in rows.columns if c not in ("model", "order_book_id", "date")]
        try:  # factors that are no numbers raise when a request takes them, as astype does
            self.values = np.ascontiguousarray(self.table[self.factors].astype(float).to_numpy().T)
        except (TypeError, ValueError):
            self.values = None
        else:  # the floats stand in for the factor columns
            self.table = _with_lookups(self.table[["order_book_id", "date"]])

    def factor_values(self, positions):
        """The factor values of the rows at `positions`, one array row per factor."""
        if self.values is None:
            return self.table[self.factors].iloc[positions].astype(float).to_numpy().T
        return self.values.take(positions, axis=1)


def _kind(bank):
    return "bank" if bank else "exchange"


def _calendar(values, name):
    idx = to_timestamps(values, name)
    return _with_lookups(pd.DatetimeIndex(idx.unique().sort_values(), name=None))


def _built_once(build):
    """`build` cached by its arguments; threads that ask for the same view at once wait for the
    one that builds it rather than building it each."""
    cached, lock = functools.cache(build), threading.Lock()

    def view(*args):
        with lock:
            return cached(*args)
    return view


def _with_lookups(labelled):
    """`labelled` (an Index, Series or DataFrame) with the label lookups of its axes built.

    pandas builds an index's hash table on the first lookup and publishes it before filling it,
    with the GIL released: threads that look up a fresh index at once can miss labels that it
    has, or mark it non-unique for good. So whatever a market shares is built before it is
    shared, and threads only ever read it.
    """
    for index in [labelled] if isinstance(labelled, pd.Index) else labelled.axes:
        # The order flags first: on a strictly increasing index they settle uniqueness without
        # filling the table, which looking up one label then does.
        index.is_monotonic_increasing  # noqa: B018
        if index.is_unique:
            index.get_indexer(index[:1])
    return labelled


def _normalise(name, table):
    if name == "yield_curve":
        table = table.copy()
        if "date" in table.columns:
            table = table.set_index("date")
        table.index = to_timestamps(table.index)
        table.index.name = "date"
        return table.sort_index()
    if not isinstance(table, pd.DataFrame):
        raise TypeError(f"table {name!r} must be a DataFrame, got {type(table).__name__}")
    table = table.reset_index(drop=True).copy()
    missing = [c for c in TABLE_COLUMNS.get(name, []) if c not in table.columns]
    if missing:
        raise ValueError(f"table {name!r} lacks the columns {missing}")
    for col in _DATE_COLUMNS:
        if col in table.columns and not np.issubdtype(table[col].dtype, np.datetime64):
            table[col] = pd.to_datetime(table[col])
    return table


def _with_price_returns(returns, prices):
    """Adds close-to-close total returns for the instruments that have prices but no returns."""
    have = set(returns["order_book_id"]) if len(returns) else set()
    p = prices.loc[~prices["order_book_id"].isin(have), ["order_book_id", "date", "close"]
                   + (["adj_factor"] if "adj_factor" in prices.columns else [])]
    if p.empty:
        return returns
    p = p.sort_values(["order_book_id", "date"], kind="stable")
    level = p["close"].astype(float)
    if "adj_factor" in p.columns:
        level = level * p["adj_factor"].astype(float).fillna(1.0)
    derived = pd.DataFrame({
        "order_book_id": p["order_book_id"].to_numpy(),
        "date": p["date"].to_numpy(),
        "return": level.groupby(p["order_book_id"].to_numpy()).pct_change().to_numpy(),
    }).dropna(subset=["return"])
    if returns.empty:
        return derived.reset_index(drop=True)
    return pd.concat([returns, derived], ignore_index=True)
