"""One day's repricing terms, the daily loop over a window and the per-bond daily terms table, on
the consistent sample market and on one-day inputs cut from it."""
import logging

import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.bond_factor import attribution as bf
from kestrum.exceptions import NoData

T = pd.Timestamp
START, END = "2023-02-01", "2023-03-31"
TERMS = ["change_return", "carry_return", "spread_return", "interest_rate_return", "duration_return",
         "convexity_return", "higher_order_return", "krd_3m", "krd_6m", "krd_1y", "krd_3y", "krd_5y", "krd_7y",
         "krd_10y", "krd_30y"]
PRICE_TERMS = ["change_return", "carry_return", "spread_return", "interest_rate_return", "higher_order_return"]


@pytest.fixture
def window(sample_bonds):
    """Everything the daily loop is given for all sample bonds over February and March."""
    bonds = sample_bonds.table("bond_basic_info")["order_book_id"].tolist()
    valuations = bf._get_china_bond_valuation(bonds, START, END)
    data = bf.collect_data(bonds, START, END, valuations)
    principal = bf.calc_daily_holding_returns(valuations)[2]
    return bonds, valuations, data, principal


def loop(valuations, data, principal, **replaced):
    args = dict(basic_infos=data[0], chinabond_valuations=valuations, gov_curves=data[1], gov_spot_curves=data[2],
                exposures=data[3], cash_flow_builder=data[4], trading_dates=data[5], principal_payments=principal,
                curve_data=data[7])
    args.update(replaced)
    return bf.calc_daily_attribution_terms(**args)


def test_one_day_terms_match_the_reference_and_the_loop_every_day(window, bond_reference):
    _, valuations, data, principal = window
    stacked = loop(valuations, data, principal)
    assert list(stacked.columns) == TERMS and stacked.index.names == ["order_book_id", "date"]
    at_once = bond_reference.daily_terms(data[0], valuations, data[1], data[2], data[3], data[4], data[5], principal,
                                         data[7])
    pd.testing.assert_frame_equal(stacked.sort_index(), at_once.sort_index(), rtol=1e-11, atol=1e-15)
    dates = data[5]
    assert sorted(stacked.index.get_level_values("date").unique()) == list(dates[1:])
    for previous, current in zip(dates[:-1], dates[1:]):
        inputs = bond_reference.day_inputs(data, valuations, principal, previous, current)
        ours = bf.calc_one_day_attribution_terms(*inputs)
        pd.testing.assert_frame_equal(ours, bond_reference.one_day_terms(*inputs).sort_index(), check_names=False,
                                      rtol=1e-11, atol=1e-15)
        pd.testing.assert_frame_equal(ours, stacked.xs(current, level="date"), check_names=False, rtol=1e-12,
                                      atol=1e-15)


@pytest.fixture
def day(window, bond_reference):
    """The one-day inputs of the window's fifth day, as a dict, and the reference function."""
    _, valuations, data, principal = window
    names = ["bond_information", "current_gov_curve", "current_valuations", "current_gov_spot_curve",
             "previous_exposures", "previous_valuations", "previous_gov_curve", "previous_gov_spot_curve",
             "previous_cash_flows", "principal_payment", "previous_curve_data"]
    dates = data[5]
    inputs = bond_reference.day_inputs(data, valuations, principal, dates[4], dates[5])
    return dict(zip(names, inputs))


def priced_bond(day):
    return next(b for b, (flow, regular) in day["previous_cash_flows"].items() if flow is not None and len(flow) > 1
                and regular and b in day["previous_exposures"].index and b in day["current_valuations"].index)


def drop_cash_flow(day, bond):
    day["previous_cash_flows"] = {k: v for k, v in day["previous_cash_flows"].items() if k != bond}


def no_cash_flow(day, bond):
    day["previous_cash_flows"] = {**day["previous_cash_flows"], bond: (None, False)}


def irregular(day, bond):
    flow, _ = day["previous_cash_flows"][bond]
    day["previous_cash_flows"] = {**day["previous_cash_flows"], bond: (flow, False)}


def no_key_rates(day, bond):
    exposures = day["previous_exposures"].copy()
    exposures.loc[bond, [c for c in exposures.columns if c.startswith("krd_")]] = np.nan
    day["previous_exposures"] = exposures


def only_current(day, bond):
    valuations = day["current_valuations"]
    extra = valuations.loc[[bond]].rename(index={bond: "NEW.IB"})
    day["current_valuations"] = pd.concat([valuations, extra])


def parallel_shift(day, bond):
    day["current_gov_spot_curve"] = day["previous_gov_spot_curve"] + 0.001


def same_treasury_curve(day, bond):
    day["current_gov_curve"] = day["previous_gov_curve"]


def flows_held_otherwise(day, bond):
    """Cash flows whose numbers pandas does not hold as contiguous float64 arrays."""
    def other(k, flow):
        if flow is None:
            return flow
        kind = k % 3
        if kind == 0:
            return pd.Series(flow.to_numpy(np.float32), index=flow.index)
        if kind == 1:
            return pd.Series(flow.to_numpy(), index=pd.Index(flow.index.to_numpy(), dtype=object))
        return pd.Series(np.repeat(flow.to_numpy(), 2)[::2], index=flow.index)
    day["previous_cash_flows"] = {b: (other(k, flow), regular)
                                  for k, (b, (flow, regular)) in enumerate(day["previous_cash_flows"].items())}


def bonds_out_of_order(day, bond):
    day["bond_information"] = day["bond_information"].iloc[::-1]
    day["current_valuations"] = day["current_valuations"].iloc[::-1]


@pytest.mark.parametrize("change", [drop_cash_flow, no_cash_flow, irregular, no_key_rates, only_current,
                                    parallel_shift, same_treasury_curve, flows_held_otherwise, bonds_out_of_order])
def test_one_day_cases_follow_the_reference(day, bond_reference, change):
    bond = priced_bond(day)
    change(day, bond)
    ours = bf.calc_one_day_attribution_terms(**day)
    pd.testing.assert_frame_equal(ours, bond_reference.one_day_terms(**day).sort_index(), check_names=False,
                                  rtol=1e-11, atol=1e-15)
    row = ours.loc[bond]
    if change in (drop_cash_flow, no_cash_flow):
        assert row[PRICE_TERMS].isna().all() and row.drop(PRICE_TERMS).notna().all()
    if change is no_key_rates:
        assert row["duration_return"] == 0 and row.filter(like="krd_").isna().all()
    if change is only_current:
        assert ours.loc["NEW.IB"].isna().all()
    if change is parallel_shift:
        exposures = day["previous_exposures"].loc[bond]
        np.testing.assert_allclose(row.filter(like="krd_"), -0.001 * exposures.filter(like="krd_"), rtol=1e-9)
        assert row["convexity_return"] == pytest.approx(exposures["effective_convexity"] * 0.001 ** 2 / 2, rel=1e-9)
    if change is same_treasury_curve:
        previous = day["previous_valuations"].loc[bond]
        carry_clean = row["carry_return"] * previous["dirty_price_eod"] + previous["clean_price"]
        expected = (previous["dirty_price_eod"] - previous["accrued_interest_eod"] - carry_clean) / previous["dirty_price_eod"]
        assert row["interest_rate_return"] == pytest.approx(expected, abs=1e-14)
    identities(ours.dropna())


def identities(terms):
    np.testing.assert_allclose(terms["change_return"], terms["interest_rate_return"] + terms["spread_return"], atol=1e-15)
    np.testing.assert_allclose(terms["interest_rate_return"], terms["duration_return"] + terms["convexity_return"]
                               + terms["higher_order_return"], atol=1e-15)
    np.testing.assert_allclose(terms["duration_return"], terms.filter(like="krd_").sum(axis=1), atol=1e-15)


def unnamed_curve(day, bond):
    day["previous_valuations"] = day["previous_valuations"].copy()
    day["previous_valuations"].loc[bond, "curve_name"] = "没有这条曲线"


def no_thirty_years(day, bond):
    day["current_gov_spot_curve"] = day["current_gov_spot_curve"].drop(30.0)
    day["previous_gov_spot_curve"] = day["previous_gov_spot_curve"].drop(30.0)


def zero_frequency(day, bond):
    day["bond_information"] = day["bond_information"].copy()
    day["bond_information"].loc[bond, "coupon_frequency"] = 0


def one_point_treasury(day, bond):
    day["current_gov_curve"] = day["current_gov_curve"].iloc[:1]


def a_list_of_flows(day, bond):
    day["previous_cash_flows"] = list(day["previous_cash_flows"].items())


def a_frame_of_principal(day, bond):
    day["principal_payment"] = day["principal_payment"].to_frame()


@pytest.mark.parametrize("change, error, match", [
    (unnamed_curve, KeyError, "没有这条曲线"),
    (no_thirty_years, KeyError, r"\[30.0\] not in index"),
    (zero_frequency, ZeroDivisionError, "float division"),
    (one_point_treasury, ValueError, "at least 2 entries"),
    (a_list_of_flows, TypeError, r"Argument 'previous_cash_flows' has incorrect type \(expected dict, got list\)"),
    (a_frame_of_principal, TypeError, r"Argument 'principal_payment' has incorrect type \(expected pandas.Series"),
])
def test_one_day_failures(day, change, error, match):
    change(day, priced_bond(day))
    with pytest.raises(error, match=match):
        bf.calc_one_day_attribution_terms(**day)


# the daily loop -------------------------------------------------------------------------------------
def on_date(table, date):
    return table.index.get_level_values("date") == date


def test_days_without_valuations_are_skipped_quietly_and_without_exposures_with_a_warning(window, analysis):
    _, valuations, data, principal = window
    dates = data[5]
    full = loop(valuations, data, principal)
    thinned = loop(valuations.loc[~on_date(valuations, dates[3])], data, principal,
                   exposures=data[3].loc[~on_date(data[3], dates[6])])
    kept = [d for d in dates[1:] if d not in (dates[3], dates[4], dates[7])]
    assert sorted(thinned.index.get_level_values("date").unique()) == kept
    pd.testing.assert_frame_equal(thinned, full.loc[full.index.get_level_values("date").isin(kept)])
    warnings = [m for level, m in analysis.records if level == "WARNING"]
    assert warnings == [f"no exposure at date {dates[6]} with {data[0].index}"]


def test_the_warning_writes_an_identifier_without_a_utf8_form(window, analysis):
    _, valuations, data, principal = window
    dates = data[5]
    information = data[0].rename(index={data[0].index[0]: "\ud800"})
    loop(valuations, data, principal, basic_infos=information, exposures=data[3].loc[~on_date(data[3], dates[6])])
    warnings = [m for level, m in analysis.records if level == "WARNING"]
    assert warnings == [f"no exposure at date {dates[6]} with {information.index}".replace("\ud800", "\ufffd")]


def test_a_missing_treasury_curve_or_curve_day_fails_the_call(window):
    _, valuations, data, principal = window
    day = data[5][5]
    with pytest.raises(KeyError) as error:
        loop(valuations, data, principal, gov_spot_curves=data[2].drop(day))
    assert error.value.args == (day,)
    with pytest.raises(KeyError):
        loop(valuations, data, principal, curve_data=data[7].loc[~on_date(data[7], day)])


def test_a_window_without_a_day_to_explain_is_no_data(window):
    bonds, valuations, data, principal = window
    dates = data[5]
    with pytest.raises(NoData) as error:
        loop(valuations, data, principal, exposures=data[3].iloc[:0])
    assert error.value.args == (f"没有可归因的交易日: {','.join(bonds[:3])} 在 {dates[0].date()} - {dates[-1].date()}",)
    with pytest.raises(NoData):
        loop(valuations, data, principal, trading_dates=dates[:1])


def test_the_loop_writes_the_timing_lines_of_its_calls(window, caplog):
    _, valuations, data, principal = window
    with caplog.at_level(logging.DEBUG):
        loop(valuations, data, principal)
    names = [r.getMessage().split(" cost ")[0] for r in caplog.records if " cost " in r.getMessage()]
    days = len(data[5]) - 1
    assert names.count("CashFlowBuilder.get_cash_flow_at") == days
    assert names.count("calc_one_day_attribution_terms") == days
    assert names[-1] == "calc_daily_attribution_terms"


def test_the_loop_refuses_inputs_of_other_kinds(window):
    _, valuations, data, principal = window
    with pytest.raises(TypeError, match="cash_flow_builder"):
        loop(valuations, data, principal, cash_flow_builder=None)
    with pytest.raises(ValueError, match="repeats"):
        loop(pd.concat([valuations, valuations.iloc[:1]]), data, principal)


# the per-bond daily terms ----------------------------------------------------------------------------
def test_daily_terms_add_up_on_every_bond_and_day(sample_bonds):
    bonds = sample_bonds.table("bond_basic_info")["order_book_id"].tolist()
    # The window opens in a holiday: it starts at the make-up day after it, the day before it is the
    # Friday before the holiday.
    terms, buckets, krd = bf.daily_bond_factor_attribution_terms(bonds, "2023-02-06", "2023-03-31")
    assert list(terms.columns) == ["holding_return", "clean_return", "coupon_return", "residual_return"] + TERMS
    first = terms.index.get_level_values("date").min()
    assert first == T("2023-02-12") and buckets.index.get_level_values("date").min() == first
    assert krd.index.get_level_values("date").min() == T("2023-02-03") and list(krd.columns) == TERMS[7:]
    full = terms.dropna()
    np.testing.assert_allclose(full["holding_return"], full["coupon_return"] + full["clean_return"], atol=1e-15)
    np.testing.assert_allclose(full["clean_return"], full["carry_return"] + full["interest_rate_return"]
                               + full["spread_return"] + full["residual_return"], atol=1e-15)
    identities(full)
    # On the consistent market a fixed-rate bond's return is explained but for rounding.
    info = sample_bonds.table("bond_basic_info").set_index("order_book_id")
    fixed = info.index[info["coupon_method"].isin(["fixed_rate", "zero_coupon"])]
    explained = full.loc[full.index.get_level_values(0).isin(fixed)]
    assert len(explained) > 500 and explained["residual_return"].abs().max() < 1e-12
    unpriced = terms.loc[terms["spread_return"].isna() & terms["clean_return"].notna()]
    pd.testing.assert_series_equal(unpriced["residual_return"], unpriced["clean_return"], check_names=False)


def test_a_window_without_trading_dates_is_no_data(sample_bonds):
    bonds = sample_bonds.table("bond_basic_info")["order_book_id"].tolist()[:2]
    with pytest.raises(NoData) as error:  # days within the holiday
        bf.daily_bond_factor_attribution_terms(bonds, "2023-02-06", "2023-02-08")
    assert error.value.args == (f"没有可归因的交易日: {bonds[0]},{bonds[1]} 在 2023-02-03 - 2023-02-08",)
