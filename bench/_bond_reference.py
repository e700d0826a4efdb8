"""Bond factor attribution written in numpy and pandas as an expert would write it: every bond and
every day at once (one flat array of payments with an owner per payment, the three yields of a
bond priced in one pass, one interpolation per curve name), bonds and dates as codes on a
bonds-by-dates grid, sums with ``np.bincount``. The tests take these as expected
answers; the benchmarks check the module against them and time both.

- `one_day_terms`: one day's fifteen terms of every bond, from the eleven one-day arguments.
- `daily_terms`: the daily loop's stacked terms, from its nine arguments, the window in one pass;
  the builder's flows read as flat arrays, one call per day.
- `index_data`, `index_attributions`: a bond index's attributions over a window: its market data,
  fetched with the client calls the module makes (timed apart), then the arithmetic.
- `portfolio_layer`: the weighting of per-bond daily terms by the holdings, from pandas tables.
- `one_day_terms_bond_by_bond`: the repricing transcribed bond by bond (a Series and three
  pricing calls per bond); kept to cross-check `one_day_terms`, it is no yardstick of speed.
"""
import contextlib
import time

import numpy as np
import pandas as pd
from scipy.interpolate import interp1d

import movarex
from kestrum.analysis.bond_factor.attribution import CashFlowBuilder
from kestrum.analysis.context import analysis_context
from kestrum.marketdata import index_weight_data
from movarex.bond import KEY_RATE_TENORS
from pandas_reference import ytm_price

KEY_LABELS, KEY_TENORS = list(KEY_RATE_TENORS), list(KEY_RATE_TENORS.values())
ONE_DAY_TERMS = ["change_return", "carry_return", "spread_return", "interest_rate_return", "duration_return",
                 "convexity_return", "higher_order_return", *KEY_LABELS]
RETURN_TERMS = ["holding_return", "clean_return", "coupon_return", "residual_return", *ONE_DAY_TERMS]
VALUATION_FIELDS = ["accrued_interest_intraday", "accrued_interest_eod", "residual_principal", "dirty_price_eod",
                    "clean_price", "ytm", "time_to_maturity", "curve_name", "implied_credit_rate"]
INFORMATION_FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
                      "maturity_year", "initial_maturity_date", "par_value"]
TREASURY = "中债国债收益率曲线"
DAY_NS = 86_400_000_000_000


# ---------------------------------------------------------------------------------------------
# Gathers, curves and prices


@contextlib.contextmanager
def _phase(phases, name):
    """Adds the seconds of the block to phases[name], when the caller asked for `phases`."""
    start = time.perf_counter()
    yield
    if phases is not None:
        phases[name] = phases.get(name, 0.0) + time.perf_counter() - start


def gather(values, positions):
    """values[positions], NaN where a position is -1."""
    return np.append(np.asarray(values, dtype=float), np.nan)[positions]


def skip_missing(values):
    """0.0 in place of NaN, for sums that leave missing values out."""
    return np.where(np.isnan(values), 0.0, values)


def _on_segment(x_lo, x_hi, y_lo, y_hi, at):
    return (y_hi - y_lo) / (x_hi - x_lo) * (at - x_lo) + y_lo


def _ascending(x, y):
    if len(x) < 2:
        raise ValueError("x and y arrays must have at least 2 entries")
    order = np.argsort(x, kind="stable")
    return np.asarray(x, dtype=float)[order], np.asarray(y, dtype=float)[..., order]


def _linear(x, y, at):
    """interp1d(x, y, kind="linear", fill_value="extrapolate")(at): one curve at many points."""
    x, y = _ascending(x, y)
    hi = np.clip(np.searchsorted(x, at), 1, len(x) - 1)
    return _on_segment(x[hi - 1], x[hi], y[hi - 1], y[hi], at)


def linear_rows(x, table, rows, at):
    """Curves sharing their tenors `x` (the rows of `table`), curve rows[i] read at at[i]."""
    x, table = _ascending(x, table)
    hi = np.clip(np.searchsorted(x, at), 1, len(x) - 1)
    return _on_segment(x[hi - 1], x[hi], table[rows, hi - 1], table[rows, hi], at)


def _linear_grouped(group, x, y, query, at):
    """Curves given point by point (`group`: the curve of each point), curve query[i] read at
    at[i], all in one search: points and queries keyed (curve, tenor) as complex numbers."""
    order = np.lexsort((x, group))
    group, x, y = group[order].astype(float), np.asarray(x, dtype=float)[order], np.asarray(y, dtype=float)[order]
    start, end = np.searchsorted(group, query, "left"), np.searchsorted(group, query, "right")
    if (end - start < 2).any():
        raise ValueError("x and y arrays must have at least 2 entries")
    hi = np.clip(np.searchsorted(group + 1j * x, query + 1j * at), start + 1, end - 1)
    return _on_segment(x[hi - 1], x[hi], y[hi - 1], y[hi], at)


def _linear_by_name(point_name, point_date, x, y, name, date, at):
    """Valuation curves given point by point by (name, date): the curve of name[i] on date[i] read
    at at[i], in one interpolation per curve name: on its table of dates by tenors where all its
    dates share their tenors, else on its points grouped by date."""
    out = np.full(len(at), np.nan)
    order = np.lexsort((x, point_date, point_name))
    point_name, point_date, x, y = point_name[order], point_date[order], np.asarray(x, float)[order], \
        np.asarray(y, float)[order]
    for code in np.unique(name):
        asked = name == code
        mine = slice(*np.searchsorted(point_name, [code, code + 1]))
        if mine.start == mine.stop:
            raise KeyError(code)
        dates, first = np.unique(point_date[mine], return_index=True)
        tenors, rates = x[mine], y[mine]
        n = len(tenors) // max(len(dates), 1)
        shared = n * len(dates) == len(tenors) and (np.diff(first) == n).all() and (
            tenors.reshape(-1, n) == tenors[:n]).all()
        if shared:
            row = np.searchsorted(dates, date[asked])
            if (row >= len(dates)).any() or (dates[np.minimum(row, len(dates) - 1)] != date[asked]).any():
                raise KeyError(code)
            out[asked] = linear_rows(tenors[:n], rates.reshape(-1, n), row, at[asked])
        else:
            out[asked] = _linear_grouped(point_date[mine], tenors, rates, date[asked], at[asked])
    return out


def _dirty_prices(owner, times, amounts, frequency, annual, yields):
    """Each bond's dirty price at each row of `yields` (k rows by n bonds): the sum over its
    payments (`owner`: the bond of each payment, bonds 0..n-1) of amount over discount, simple
    interest for a single payment, annual compounding for an `annual` bond, else compounding at
    its frequency. Compounded discounts as exp(-power x log(base)): one logarithm per bond and
    yield, one exponential per payment."""
    k, n = yields.shape
    count = np.bincount(owner, minlength=n)
    if (~annual & (frequency == 0) & (count != 1)).any():
        raise ZeroDivisionError("float division by zero")
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        log_base = np.log(np.where(annual, 1.0 + yields, yields / frequency + 1.0))
        parts = log_base[:, owner]
        parts *= -np.where(annual[owner], times, times * frequency[owner])
        np.exp(parts, out=parts)
        parts *= amounts
        single = (count == 1)[owner]
        parts[:, single] = amounts[single] / (1.0 + yields[:, owner[single]] * times[single])
    bins = owner + n * np.arange(k)[:, None]
    return np.bincount(bins.ravel(), weights=parts.ravel(), minlength=k * n).reshape(k, n)


def _repriced(flows, ytm, dirty, own_now, own_before, treasury_now, treasury_before):
    """(carry, change) dirty prices: the model prices at the rolled and at the moved yield, scaled
    by the quoted dirty price over the model price at the unchanged yield."""
    owner, times, amounts, frequency, annual = flows
    yields = np.vstack([ytm, ytm + own_now - own_before, ytm + treasury_now - treasury_before])
    model, carry, change = _dirty_prices(owner, times, amounts, frequency, annual, yields)
    with np.errstate(divide="ignore", invalid="ignore"):
        adjust = dirty / model
    return carry * adjust, change * adjust


def _terms(current_clean, principal, previous_dirty, previous_clean, previous_accrued, carry_dirty, change_dirty,
           exposed, exposure, convexity, move_at_keys, move_mean):
    """The fifteen terms, column by column: `exposure` holds the eight key-rate durations of the
    bonds `exposed` (NaN rows for the others), `move_at_keys` the spot move at the key tenors."""
    carry_clean, change_clean = carry_dirty - previous_accrued, change_dirty - previous_accrued
    current = current_clean + principal
    with np.errstate(divide="ignore", invalid="ignore"):
        change = (current - carry_clean) / previous_dirty
        carry = (carry_clean - previous_clean) / previous_dirty
        spread = (current - change_clean) / previous_dirty
        interest_rate = (change_clean - carry_clean) / previous_dirty
    key_rates = -(exposure * move_at_keys)
    duration = np.zeros(len(key_rates))
    for k in range(len(KEY_LABELS)):  # in tenor order, as the terms are added up
        duration += skip_missing(key_rates[:, k])
    duration[~exposed] = np.nan
    convexity_term = convexity * (move_mean * move_mean) / 2.0
    higher = interest_rate - duration - convexity_term
    return np.column_stack([change, carry, spread, interest_rate, duration, convexity_term, higher, key_rates])


# ---------------------------------------------------------------------------------------------
# One day


def one_day_terms(bond_information, current_gov_curve, current_valuations, current_gov_spot_curve,
                  previous_exposures, previous_valuations, previous_gov_curve, previous_gov_spot_curve,
                  previous_cash_flows, principal_payment, previous_curve_data):
    rows = (current_valuations.index.union(principal_payment.index).union(previous_valuations.index)
            .union(previous_exposures.index))
    at_current, at_previous, at_exposure, at_principal, at_information = (
        table.index.get_indexer(rows) for table in
        (current_valuations, previous_valuations, previous_exposures, principal_payment, bond_information))

    def previous(column):
        return gather(previous_valuations[column].to_numpy(), at_previous)

    # Repriced: bonds with both valuations, exposures, information and a known cash flow.
    listed = pd.Index(list(previous_cash_flows), dtype=object)
    entry = listed.get_indexer(rows)
    candidates = np.flatnonzero((at_current >= 0) & (at_previous >= 0) & (at_exposure >= 0)
                                & (at_information >= 0) & (entry >= 0))
    answers = list(previous_cash_flows.values())
    pairs = [answers[e] for e in entry[candidates]]
    known = np.fromiter((flow is not None for flow, _ in pairs), bool, len(pairs))
    priced = candidates[known]
    series = [flow for flow, _ in pairs if flow is not None]
    regular = np.fromiter((flag for flow, flag in pairs if flow is not None), bool, len(series))
    lengths = np.fromiter(map(len, series), np.int64, len(series))
    owner = np.repeat(np.arange(len(series)), lengths)
    times = np.concatenate([s.index.values for s in series]).astype(float) if series else np.empty(0)
    amounts = np.concatenate([s.values for s in series]).astype(float) if series else np.empty(0)
    frequency = gather(bond_information["coupon_frequency"].to_numpy(dtype=float), at_information[priced])

    t0, t1 = previous("time_to_maturity")[priced], gather(current_valuations["time_to_maturity"], at_current)[priced]
    names = previous_valuations["curve_name"].to_numpy()[at_previous[priced]]
    curves = pd.Index(previous_curve_data.index).unique()
    curve = curves.get_indexer(names)
    if (curve < 0).any():
        raise KeyError(names[curve < 0][0])
    own = _linear_grouped(curves.get_indexer(previous_curve_data.index), previous_curve_data["tenor"],
                          previous_curve_data["rate"], np.tile(curve, 2), np.concatenate([t1, t0]))
    carry_priced, change_priced = _repriced(
        (owner, times, amounts, frequency, ~regular), previous("ytm")[priced], previous("dirty_price_eod")[priced],
        own[:len(priced)], own[len(priced):], _linear(current_gov_curve.index, current_gov_curve.to_numpy(), t1),
        _linear(previous_gov_curve.index, previous_gov_curve.to_numpy(), t1))
    carry_dirty, change_dirty = np.full(len(rows), np.nan), np.full(len(rows), np.nan)
    carry_dirty[priced], change_dirty[priced] = carry_priced, change_priced

    move = current_gov_spot_curve - previous_gov_spot_curve
    exposure = np.column_stack([gather(previous_exposures[k], at_exposure) for k in KEY_LABELS])
    terms = _terms(gather(current_valuations["clean_price"], at_current), gather(principal_payment, at_principal),
                   previous("dirty_price_eod"), previous("clean_price"), previous("accrued_interest_eod"),
                   carry_dirty, change_dirty, at_exposure >= 0, exposure,
                   gather(previous_exposures["effective_convexity"], at_exposure),
                   move.loc[KEY_TENORS].to_numpy(), move.mean())
    return pd.DataFrame(terms, index=rows, columns=ONE_DAY_TERMS)


# ---------------------------------------------------------------------------------------------
# The daily loop, the window at once


def _codes(index, level, axis):
    """Position on `axis` of every row's label of `index`'s level, -1 where none."""
    return np.append(axis.get_indexer(index.levels[level]), -1)[index.codes[level]]


def _cells(index, bonds, dates):
    """A bonds-by-dates grid holding the row of each (bond, date) of a table, -1 where none."""
    bond, date = _codes(index, 0, bonds), _codes(index, 1, dates)
    grid = np.full((len(bonds), len(dates)), -1, np.int64)
    ok = (bond >= 0) & (date >= 0)
    grid[bond[ok], date[ok]] = np.flatnonzero(ok)
    return grid


def _ragged(starts, lengths):
    """Positions starts[i] .. starts[i] + lengths[i] - 1 of every i, in order, and each one's i."""
    owner = np.repeat(np.arange(len(lengths)), lengths)
    before = np.cumsum(lengths) - lengths
    return owner, np.arange(lengths.sum()) - before[owner] + starts[owner]


def _day_flows(builder, dates, bonds):
    """The builder's flows as of each date, read as flat arrays: per entry its day (position in
    `dates`), bond (position in `bonds`), known and regular flags and its payments' span."""
    answers = [builder._get_cash_flow_arrays(date) for date in dates]
    ids = np.concatenate([np.asarray(a[0], dtype=object) for a in answers]) if answers else np.empty(0, object)
    day = np.repeat(np.arange(len(answers)), [len(a[0]) for a in answers])
    lengths = np.concatenate([np.diff(a[3]) for a in answers]) if answers else np.empty(0, np.int64)

    def join(k, dtype):
        return np.concatenate([a[k] for a in answers]) if answers else np.empty(0, dtype)

    return (day, bonds.get_indexer(ids), join(1, bool), join(2, bool), np.cumsum(lengths) - lengths, lengths,
            join(4, float), join(5, float))


def _window_terms(basic_infos, valuations, gov_curves, gov_spot_curves, exposures, builder, trading_dates,
                  principal_payments, curve_data, phases=None):
    """The daily loop's terms: (bonds, dates, bond code, date code, 15-column values) of every
    stacked row, and the valuation grid; `phases` gets the seconds of reading the builder's
    flows and of the repricing."""
    dates = pd.DatetimeIndex(trading_dates)
    bonds = basic_infos.index
    for table in (valuations, exposures, principal_payments):
        bonds = bonds.union(table.index.levels[0])
    valued, exposed, repaid = (_cells(t.index, bonds, dates) for t in (valuations, exposures, principal_payments))

    # Days by the position of their current date; the checks in the loop's order, day after day.
    has_valuations = (valued >= 0).any(axis=0)
    day = np.flatnonzero(has_valuations[1:] & has_valuations[:-1]) + 1
    yield_row, spot_row = gov_curves.index.get_indexer(dates), gov_spot_curves.index.get_indexer(dates)
    curve_day = _codes(curve_data.index, 1, dates)
    has_points = np.bincount(curve_day[curve_day >= 0], minlength=len(dates)) > 0
    no_curve = (yield_row[day] < 0) | (yield_row[day - 1] < 0) | (spot_row[day] < 0) | (spot_row[day - 1] < 0)
    skipped = ~no_curve & ~(exposed >= 0).any(axis=0)[day - 1]
    failing = no_curve | (~skipped & (~(repaid >= 0).any(axis=0)[day] | ~has_points[day - 1]))
    stop = int(failing.argmax()) if failing.any() else len(day)
    for previous in dates[day[:stop][skipped[:stop]] - 1]:
        analysis_context.logger.warning(f"no exposure at date {previous} with {basic_infos.index}")
    if stop < len(day):
        raise KeyError(dates[day[stop]])
    day = day[~skipped]

    # Cells: every bond with a row in a table of the day; repriced: those with everything.
    n_bonds, n_days = len(bonds), len(day)
    with _phase(phases, "the builder's flows"):
        flow_day, flow_bond, known, regular, start, length, times, amounts = _day_flows(builder, dates[day - 1],
                                                                                        bonds)
    entry = np.full((n_bonds, n_days), -1, np.int64)
    listed = flow_bond >= 0
    entry[flow_bond[listed], flow_day[listed]] = np.flatnonzero(listed)
    current, previous, exposure, principal = valued[:, day], valued[:, day - 1], exposed[:, day - 1], repaid[:, day]
    bond, j = np.nonzero((current >= 0) | (previous >= 0) | (exposure >= 0) | (principal >= 0))
    current, previous, exposure, principal, entry = (g[bond, j] for g in (current, previous, exposure, principal,
                                                                           entry))
    at_information = basic_infos.index.get_indexer(bonds)[bond]
    priced = np.flatnonzero((current >= 0) & (previous >= 0) & (exposure >= 0) & (at_information >= 0)
                            & (entry >= 0))
    priced = priced[known[entry[priced]]]
    e = entry[priced]
    owner, payments = _ragged(start[e], length[e])
    frequency = gather(basic_infos["coupon_frequency"].to_numpy(dtype=float), at_information[priced])
    flows = (owner, times[payments], amounts[payments], frequency, ~regular[e])

    def column(table, name, rows):
        return gather(table[name].to_numpy(), rows)

    t0, t1 = column(valuations, "time_to_maturity", previous[priced]), column(valuations, "time_to_maturity",
                                                                               current[priced])
    # Each bond's valuation curve on the previous date, read curve name by curve name.
    name_code, names = pd.factorize(valuations["curve_name"])
    curves = curve_data.index.levels[0]
    curve = np.append(curves.get_indexer(names), -1)[name_code[previous[priced]]]
    if (curve < 0).any():
        raise KeyError(valuations["curve_name"].iloc[previous[priced][curve < 0][0]])
    asked = day[j[priced]] - 1
    own = _linear_by_name(np.asarray(curve_data.index.codes[0], np.int64), curve_day, curve_data["tenor"].to_numpy(),
                          curve_data["rate"].to_numpy(), np.tile(curve, 2), np.tile(asked, 2), np.concatenate([t1, t0]))
    tenors, yields = gov_curves.columns.to_numpy(dtype=float), gov_curves.to_numpy(dtype=float)
    today, before = yield_row[day[j[priced]]], yield_row[day[j[priced]] - 1]
    with _phase(phases, "repricing"):
        carry_priced, change_priced = _repriced(
            flows, column(valuations, "ytm", previous[priced]), column(valuations, "dirty_price_eod", previous[priced]),
            own[:len(priced)], own[len(priced):], linear_rows(tenors, yields, today, t1),
            linear_rows(tenors, yields, before, t1))
    carry_dirty, change_dirty = np.full(len(bond), np.nan), np.full(len(bond), np.nan)
    carry_dirty[priced], change_dirty[priced] = carry_priced, change_priced

    spots = gov_spot_curves.to_numpy(dtype=float)
    move = spots[spot_row[day]] - spots[spot_row[day - 1]]
    keys = gov_spot_curves.columns.get_indexer(KEY_TENORS)
    if (keys < 0).any():
        raise KeyError(np.asarray(KEY_TENORS)[keys < 0].tolist())
    with np.errstate(invalid="ignore"):
        move_mean = np.nanmean(move, axis=1) if move.size else np.empty(0)
    terms = _terms(column(valuations, "clean_price", current), gather(principal_payments.to_numpy(), principal),
                   column(valuations, "dirty_price_eod", previous), column(valuations, "clean_price", previous),
                   column(valuations, "accrued_interest_eod", previous), carry_dirty, change_dirty, exposure >= 0,
                   np.column_stack([column(exposures, k, exposure) for k in KEY_LABELS]),
                   column(exposures, "effective_convexity", exposure), move[j][:, keys], move_mean[j])
    return bonds, dates, bond, day[j], terms, valued


def _frame(values, bonds, dates, bond, date, columns):
    index = pd.MultiIndex(levels=[bonds, dates], codes=[bond, date], names=["order_book_id", "date"],
                          verify_integrity=False)
    return pd.DataFrame(values, index=index, columns=columns)


def daily_terms(basic_infos, chinabond_valuations, gov_curves, gov_spot_curves, exposures, cash_flow_builder,
                trading_dates, principal_payments, curve_data, phases=None):
    """calc_daily_attribution_terms of the same nine arguments, every day at once."""
    bonds, dates, bond, date, terms, _ = _window_terms(basic_infos, chinabond_valuations, gov_curves,
                                                       gov_spot_curves, exposures, cash_flow_builder, trading_dates,
                                                       principal_payments, curve_data, phases)
    if not len(bond):
        raise ValueError("No objects to concatenate")
    return _frame(terms, bonds, dates, bond, date, ONE_DAY_TERMS)


# ---------------------------------------------------------------------------------------------
# A bond index over a window: market data, then arithmetic


def index_data(benchmark, start_date, end_date, phases=None):
    """What a bond index's attributions read, fetched with the client calls the module makes: the
    constituent weights, the valuations, the bonds' information and sectors, the treasury curves,
    the exposures, the valuation curves, and the module's cash-flow builder over the window;
    `phases` gets the seconds of the client calls and of building the builder."""
    with _phase(phases, "market data"):
        data = _index_market_data(benchmark, start_date, end_date)
    with _phase(phases, "cash-flow builder"):
        data["builder"] = CashFlowBuilder(data["bond_list"], data["information"], data["valuations"],
                                          data["trading_dates"])
    return data


def _index_market_data(benchmark, start_date, end_date):
    bond = movarex.bond
    start, end = pd.Timestamp(start_date), pd.Timestamp(end_date)
    pre_start = pd.Timestamp(bond.get_previous_trading_date(start))
    weight_dates = pd.to_datetime(bond.get_trading_dates(pre_start, bond.get_previous_trading_date(end)))
    weights = index_weight_data.get_bond_index_weight(benchmark, weight_dates)
    held = weights.columns[weights.notna().to_numpy().any(axis=0)]
    bond_list = held.sort_values().tolist()
    valuations = bond.get_valuation(bond_list, pre_start, end, valuation_type="short", fields=VALUATION_FIELDS)
    valuations = valuations.loc[~valuations.index.duplicated()]
    if not isinstance(valuations.index.levels[1], pd.DatetimeIndex):
        valuations.index = valuations.index.set_levels(pd.to_datetime(valuations.index.levels[1]), level=1)
    information = bond.get_basic_info(bond_list, fields=INFORMATION_FIELDS)
    zero = information["coupon_frequency"] == 0
    information.loc[zero, "coupon_method"] = "zero_coupon"
    information.loc[zero, "coupon_rate"] = information.loc[zero, "coupon_rate"].fillna(0)
    trading_dates = pd.to_datetime(bond.get_trading_dates(pre_start, end))
    curve_list = pd.unique(valuations["curve_name"].dropna()).tolist()
    return {
        "start": start, "weights": weights, "bond_list": bond_list, "valuations": valuations,
        "information": information, "trading_dates": trading_dates,
        "sectors": bond.get_sector_classification(bond_list, standard="ch_concept", level=1),
        "gov_curves": bond.get_yield_curves(TREASURY, "yield_curve", pre_start, end),
        "gov_spot_curves": bond.get_yield_curves(TREASURY, "spot_rate_curve", pre_start, end),
        "exposures": bond.get_exposure(bond_list, pre_start, end, valuation_type="short"),
        "curve_data": bond.get_yield_curves(curve_list, "yield_curve", pre_start, end),
        "next_date": pd.Timestamp(bond.get_next_trading_date(weights.index.max())),
    }


def _curve_table(points):
    """Dates by tenors; dates that lack a tenor of the others take their rate at the tenor before."""
    table = points.reset_index().pivot(index="date", columns="tenor", values="rate")
    table.columns = table.columns.astype(float)
    return table if table.size == len(points) else table.ffill(axis=1)


def _holding_returns(valuations):
    """(holding return, clean return, principal repaid) of every valuation row against the same
    bond's row before it in table order."""
    bond = valuations.index.codes[0]
    order = np.argsort(bond, kind="stable")
    before = np.full(len(bond), -1)
    same = bond[order[1:]] == bond[order[:-1]]
    before[order[1:][same]] = order[:-1][same]
    ns = valuations.index.levels[1].asi8[valuations.index.codes[1]]
    intraday, eod, residual, dirty, clean = (valuations[c].to_numpy(dtype=float) for c in VALUATION_FIELDS[:5])
    previous_eod, previous_dirty = gather(eod, before), gather(dirty, before)
    principal = gather(residual, before) - residual
    interval = np.where(before >= 0, (ns - ns[before]) // DAY_NS, 1)
    with np.errstate(invalid="ignore", divide="ignore"):
        coupon = np.where(eod - previous_eod > 0, 0.0, previous_eod + (interval - 1) * (eod - intraday) - intraday)
        holding = (dirty + principal + skip_missing(coupon) - previous_dirty) / previous_dirty
        clean_return = (clean + principal - gather(clean, before)) / previous_dirty
    return skip_missing(holding), skip_missing(clean_return), principal


def _bucket_codes(valuations, sectors, bond_list):
    """Each valuation row's sector-rating bucket as a code, the codes in order of first occurrence,
    and the buckets' labels ("sector-rating"), built once per bucket."""
    if sectors is None:
        sector = pd.Series("其他", index=bond_list)
    else:
        sector = sectors.loc[~sectors.index.duplicated(), "sector"].reindex(bond_list).fillna("其他")
    sector_code, sector_names = pd.factorize(sector)
    row_sector = _codes(valuations.index, 0, pd.Index(bond_list))
    row_sector = np.where(row_sector >= 0, sector_code[row_sector], -1)
    rating_code, ratings = pd.factorize(valuations["implied_credit_rate"].fillna("无评级"))
    bucket, pairs = pd.factorize(row_sector * len(ratings) + rating_code)
    labels = [f"{sector_names[p // len(ratings)]}-{ratings[p % len(ratings)]}" for p in pairs]
    return bucket, pd.Index(labels)


def _bucket_tables(weight, slot, n_slots, spread):
    """Per bucket slot (date-major: date x buckets + bucket): the weight, and the spread return
    averaged with the weights' shares of their slot; `weight`, `slot`, `spread` per bucket row,
    a NaN weight or part counting as nothing."""
    held = ~np.isnan(weight)
    weights = np.bincount(slot[held], weights=weight[held], minlength=n_slots)
    with np.errstate(invalid="ignore", divide="ignore"):
        part = weight / weights[slot] * spread
    used = ~np.isnan(part)
    return weights, np.bincount(slot[used], weights=part[used], minlength=n_slots)


def _layer(bonds, dates, terms, columns, term_row, weight, bucket_cells, bucket, labels):
    """The weighting on one bonds-by-dates grid: `terms` (rows by `columns`) at the cells
    where `term_row` is not -1, the moved weights `weight` (NaN where none), the bucket rows at
    `bucket_cells` (bond and date codes) with their bucket codes. Returns the weighted terms and
    the bucket weights and spread returns on the dates each is observed on."""
    has_terms, held = term_row >= 0, ~np.isnan(weight)
    bond, date = np.nonzero(has_terms | held)
    rows, weights = term_row[bond, date], weight[bond, date]
    both = (rows >= 0) & ~np.isnan(weights)
    products = np.zeros((len(bond), terms.shape[1]))
    products[both] = terms[rows[both]] * weights[both][:, None]
    products[np.isnan(products)] = 0.0
    weighted = _frame(products, bonds, dates, bond, date, columns)

    b, d = bucket_cells
    spread = gather(terms[:, list(columns).index("spread_return")], term_row[b, d])
    sums, spreads = _bucket_tables(weight[b, d], d * len(labels) + bucket, len(dates) * len(labels), spread)
    bucketed = held.any(axis=0) | (np.bincount(d, minlength=len(dates)) > 0)

    def table(values, observed):
        rows = np.flatnonzero(observed)
        return pd.DataFrame(values.reshape(len(dates), len(labels))[rows],
                            index=pd.DatetimeIndex(dates[rows], name="date"), columns=labels)

    return weighted, table(sums, bucketed), table(spreads, bucketed | has_terms.any(axis=0))


def index_attributions(data, phases=None):
    """calc_bond_index_attributions from `index_data`: (the per-bond daily terms weighted by the
    moved weights, sector weights, sector spread returns); `phases` as for `daily_terms`."""
    valuations, dates, weights = data["valuations"], data["trading_dates"], data["weights"]
    holding, clean, principal = _holding_returns(valuations)
    bonds, _, bond, day, terms, _ = _window_terms(
        data["information"], valuations, _curve_table(data["gov_curves"]), _curve_table(data["gov_spot_curves"]),
        data["exposures"], data["builder"], dates, pd.Series(principal, index=valuations.index), data["curve_data"],
        phases)

    # One axis of dates for everything: the window's, the weights' and the date after them.
    axis = dates.union(weights.index).union(pd.DatetimeIndex([data["next_date"]]))
    n_bonds, n_dates = len(bonds), len(axis)
    stacked = np.full((n_bonds, n_dates), -1, np.int64)
    stacked[bond, axis.get_indexer(dates)[day]] = np.arange(len(bond))
    valued = _cells(valuations.index, bonds, axis)
    valued[:, axis < data["start"]] = -1

    # The per-bond daily terms table: valuation rows from the start on, and the stacked terms.
    b, d = np.nonzero((valued >= 0) | (stacked >= 0))
    table = np.full((len(b), len(RETURN_TERMS)), np.nan)
    h, c = gather(holding, valued[b, d]), gather(clean, valued[b, d])
    row = stacked[b, d]
    table[row >= 0, 4:] = terms[row[row >= 0]]
    explained = np.where(row >= 0, 0.0, np.nan)
    for k in (2, 1, 3):  # spread, carry, interest rate
        explained += skip_missing(table[:, 4 + k])
    table[:, 0], table[:, 1], table[:, 2], table[:, 3] = h, c, h - c, c - explained
    term_row = np.full((n_bonds, n_dates), -1, np.int64)
    term_row[b, d] = np.arange(len(b))

    # Moved weights: each weight date's weights on the next weight date, the last on the day after.
    order = np.argsort(weights.index)
    moved = np.empty(len(order), np.int64)
    moved[order] = axis.get_indexer(weights.index[order[1:]].append(pd.DatetimeIndex([data["next_date"]])))
    weight = np.full((n_bonds, n_dates), np.nan)
    rows, cols = np.nonzero(weights.notna().to_numpy())
    weight[bonds.get_indexer(weights.columns)[cols], moved[rows]] = weights.to_numpy()[rows, cols]

    # Buckets of the valuation rows from the first return day on.
    bucket, labels = _bucket_codes(valuations, data["sectors"], data["bond_list"])
    row_bond, row_date = _codes(valuations.index, 0, bonds), _codes(valuations.index, 1, axis)
    cut = (row_date >= axis.get_loc(dates[1])) & (row_bond >= 0)
    return _layer(bonds, axis, table, RETURN_TERMS, term_row, weight, (row_bond[cut], row_date[cut]), bucket[cut],
                  labels)


def portfolio_layer(daily_weights, return_terms, classification_exposures, krd, next_trading_date):
    """daily_holding_factor_attribution's weighting of the per-bond daily terms: (weighted terms,
    sector weights, sector spread returns, key-rate durations)."""
    frames = (return_terms, classification_exposures, krd, daily_weights)
    bonds = pd.Index([])
    for frame in frames:
        bonds = bonds.union(frame.index.levels[0])
    position_dates = daily_weights.index.levels[1].sort_values()
    moved_dates = position_dates[1:].append(pd.DatetimeIndex([next_trading_date]))
    axis = position_dates.union(moved_dates)
    for frame in frames[:3]:
        axis = axis.union(frame.index.levels[1])
    weight_bond, weight_date = _codes(daily_weights.index, 0, bonds), _codes(daily_weights.index, 1, position_dates)

    def on_dates(moved):
        grid = np.full((len(bonds), len(axis)), np.nan)
        grid[weight_bond, axis.get_indexer(moved_dates if moved else position_dates)[weight_date]] = daily_weights
        return grid

    exposure_row = _cells(classification_exposures.index, bonds, axis)
    b, d = np.nonzero(exposure_row >= 0)
    bucket = classification_exposures.to_numpy().argmax(axis=1)[exposure_row[b, d]]
    weighted, sector_weights, sector_spread_returns = _layer(
        bonds, axis, return_terms.to_numpy(), return_terms.columns, _cells(return_terms.index, bonds, axis),
        on_dates(True), (b, d), bucket, classification_exposures.columns)

    # Key-rate durations of each date's holdings, reported on the next date of the list.
    held, krd_row = on_dates(False), _cells(krd.index, bonds, axis)
    observed = np.flatnonzero((krd_row >= 0).any(axis=0) | ~np.isnan(held).all(axis=0))
    kb, kd = np.nonzero((krd_row >= 0) & ~np.isnan(held))
    products = skip_missing(krd.to_numpy()[krd_row[kb, kd]] * held[kb, kd][:, None])
    sums = np.column_stack([np.bincount(kd, weights=products[:, k], minlength=len(axis))
                            for k in range(products.shape[1])])
    krd_duration = pd.DataFrame(sums[observed[:-1]], index=pd.DatetimeIndex(axis[observed[1:]], name="date"),
                                columns=krd.columns)
    return weighted, sector_weights, sector_spread_returns, krd_duration


# ---------------------------------------------------------------------------------------------
# Inputs and the bond-by-bond transcription


def day_inputs(market_data, valuations, principal_payments, previous_date, current_date):
    """The one-day arguments of two trading dates, cut out of the window's tables of
    ``collect_data``, the valuations and the principal repaid."""
    basic_infos, gov_curves, gov_spot_curves, exposures, builder, _, _, curve_data = market_data

    def on(table, date):
        return table.xs(date, level=1)

    return (basic_infos, gov_curves.loc[current_date], on(valuations, current_date),
            gov_spot_curves.loc[current_date], on(exposures, previous_date), on(valuations, previous_date),
            gov_curves.loc[previous_date], gov_spot_curves.loc[previous_date],
            builder.get_cash_flow_at(previous_date), on(principal_payments, current_date),
            on(curve_data, previous_date))


def _curve(points):
    return interp1d(points.index.to_numpy(dtype=float), points.to_numpy(dtype=float), kind="linear",
                    fill_value="extrapolate")


def one_day_terms_bond_by_bond(bond_information, current_gov_curve, current_valuations, current_gov_spot_curve,
                               previous_exposures, previous_valuations, previous_gov_curve, previous_gov_spot_curve,
                               previous_cash_flows, principal_payment, previous_curve_data):
    valid = [b for b in bond_information.index if b in previous_exposures.index
             and b in previous_valuations.index and b in current_valuations.index]
    carry_dirty_price, change_dirty_price, curves = {}, {}, {}
    current_gov = _curve(current_gov_curve)
    previous_gov = _curve(previous_gov_curve)
    frequencies = bond_information["coupon_frequency"]
    for bond in valid:
        if bond not in previous_cash_flows:
            continue
        cash_flow, regular = previous_cash_flows[bond]
        if cash_flow is None:
            continue
        frequency = frequencies.get(bond) if regular else None
        previous, current = previous_valuations.loc[bond], current_valuations.loc[bond]
        ytm = previous["ytm"]
        adjust_ratio = previous["dirty_price_eod"] / ytm_price(cash_flow, ytm, frequency)
        name = previous["curve_name"]
        if name not in curves:
            curves[name] = _curve(previous_curve_data.loc[name].set_index("tenor")["rate"])
        own = curves[name]
        t0, t1 = previous["time_to_maturity"], current["time_to_maturity"]
        carry_ytm = ytm + float(own(t1)) - float(own(t0))
        carry_dirty_price[bond] = ytm_price(cash_flow, carry_ytm, frequency) * adjust_ratio
        change_ytm = ytm + float(current_gov(t1)) - float(previous_gov(t1))
        change_dirty_price[bond] = ytm_price(cash_flow, change_ytm, frequency) * adjust_ratio

    carry_clean = pd.Series(carry_dirty_price, dtype=float) - previous_valuations["accrued_interest_eod"]
    change_clean = pd.Series(change_dirty_price, dtype=float) - previous_valuations["accrued_interest_eod"]
    current = current_valuations["clean_price"] + principal_payment
    base = previous_valuations["dirty_price_eod"]
    change_return = ((current - carry_clean) / base).rename("change_return")
    carry_return = ((carry_clean - previous_valuations["clean_price"]) / base).rename("carry_return")
    spread_return = ((current - change_clean) / base).rename("spread_return")
    interest_rate_return = ((change_clean - carry_clean) / base).rename("interest_rate_return")

    move = current_gov_spot_curve - previous_gov_spot_curve
    krd = previous_exposures[KEY_LABELS]
    krd_return = -(krd * move.loc[KEY_TENORS].to_numpy())
    duration_return = krd_return.sum(axis=1).rename("duration_return")
    convexity_return = (previous_exposures["effective_convexity"] * move.mean() ** 2 / 2).rename("convexity_return")
    higher_order_return = (interest_rate_return - duration_return - convexity_return).rename("higher_order_return")
    return pd.concat([change_return, carry_return, spread_return, interest_rate_return, duration_return,
                      convexity_return, higher_order_return, krd_return], axis=1, join="outer")
