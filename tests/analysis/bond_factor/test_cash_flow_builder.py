"""CashFlowBuilder on small markets: where each bond's cash flows come from on a date, the per-date
bond tables, the process-wide schedule table and its bound, the warnings and the timing line."""
import logging

import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis.bond_factor import attribution as bf
from kestrum.marketdata import bond_data
from movarex import Market

T = pd.Timestamp
BANK = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"]
D1, D2, NO_VALUATION = T("2024-01-02"), T("2024-01-03"), T("2024-01-04")
FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
          "maturity_year", "initial_maturity_date", "par_value"]
CACHE = bf.CashFlowBuilder.cash_flow_cache


@pytest.fixture(autouse=True)
def empty_cache():
    CACHE.clear()
    yield
    CACHE.clear()


def basic(order_book_id, value_date, maturity_date, maturity_year, frequency, rate=0.04, method="fixed_rate"):
    return {"order_book_id": order_book_id, "sector1": "金融债", "coupon_frequency": frequency, "coupon_rate": rate,
            "coupon_method": method, "value_date": value_date, "maturity_date": maturity_date,
            "maturity_year": maturity_year, "initial_maturity_date": maturity_date, "par_value": 100.0}


def flows(order_book_id, kind, payments):
    return [{"order_book_id": order_book_id, "cash_flow_type": kind, "date": d, "total_payment": a}
            for d, a in payments.items()]


def valuations(ids, dates=(D1, D2), ttm=2.0):
    return [{"order_book_id": i, "date": d, "valuation_type": "short", "ytm": 0.03, "time_to_maturity": ttm, "dirty_price_eod": 100.0,
             "curve_name": "中债商业银行普通债收益率曲线"} for i in ids for d in dates]


# P: plain, served by its initial schedule. L: no initial schedule, built locally from a month-end
# value date. X: irregular term and a coupon reset, served by its expected schedule. N: irregular
# without any schedule. I and F: instalments off their coupon dates, with and without an expected
# schedule. Z: zero-coupon. O: a put ahead. R: a floating rate, never tabled.
BONDS = [
    basic("P", "2021-03-15", "2026-03-15", 5.0, 1, 0.03),
    basic("L", "2020-01-31", "2025-01-31", 5.0, 2),
    basic("X", "2022-04-01", "2025-01-01", 2.75, 1),
    basic("N", "2022-04-01", "2025-01-01", 2.75, 1),
    basic("I", "2021-06-30", "2025-06-30", 4.0, 1),
    basic("F", "2021-06-30", "2025-06-30", 4.0, 1),
    basic("Z", "2023-07-01", "2024-07-01", 1.0, 0, 0.02, "zero_coupon"),
    basic("O", "2021-03-15", "2028-03-15", 7.0, 1, 0.03),
    basic("R", "2021-03-15", "2026-03-15", 5.0, 1, 0.03, "floating_rate"),
]
IDS = [b["order_book_id"] for b in BONDS]
INITIAL_P = {"2022-03-15": 3.0, "2023-03-15": 3.0, "2024-03-15": 3.0, "2025-03-15": 3.0, "2026-03-15": 103.0}
INITIAL_O = {"2024-03-15": 3.0, "2025-03-15": 103.0}
EXPECTED_X = {"2023-04-01": 4.0, "2024-04-01": 5.0, "2025-01-01": 104.0}
EXPECTED_I = {"2024-07-15": 30.0, "2025-06-30": 72.0}


def full_market():
    return Market(
        BANK, BANK,
        bond_basic_info=pd.DataFrame(BONDS),
        bond_valuations=pd.DataFrame(valuations(IDS)),
        bond_cash_flows=pd.DataFrame(flows("P", "initial", INITIAL_P) + flows("O", "initial", INITIAL_O)
                                     + flows("X", "expected", EXPECTED_X) + flows("I", "expected", EXPECTED_I)),
        bond_info_adjustments=pd.DataFrame({"order_book_id": "X", "date": ["2022-04-01", "2023-04-01"],
                                            "publish_date": ["2022-03-20", "2023-03-20"], "coupon_rate": [0.04, 0.05]}),
        bond_prepayments=pd.DataFrame({"order_book_id": ["I", "I", "F", "F"],
                                       "date": ["2024-07-15", "2025-06-30"] * 2, "pay_type": "面值还本",
                                       "prepay_ratio": [0.3, 0.7] * 2}),
        bond_options=pd.DataFrame({"order_book_id": "O", "clause_type": ["回售", "调整票面利率"],
                                   "exec_date": ["2025-03-15", "2024-03-15"]}),
    )


def make_builder(ids, dates=BANK):
    """A builder as the bond factor engine makes one: basic information labelled zero-coupon where
    the frequency is 0, short valuations with repeated pairs dropped."""
    dates = pd.DatetimeIndex(dates)
    infos = movarex.bond.get_basic_info(ids, fields=FIELDS)
    infos.loc[infos["coupon_frequency"] == 0, "coupon_method"] = "zero_coupon"
    valuation = bond_data.get_chinabond_valuation(ids, ["time_to_maturity", "ytm", "dirty_price_eod", "curve_name"],
                                                  dates[0], dates[-1])
    return bf.CashFlowBuilder(ids, infos, valuation, dates)


def by_tenor(date, payments):
    dated = pd.Series(list(payments.values()), index=pd.to_datetime(list(payments)), dtype=float)
    return bf.cash_flow_tenor_adjustment(dated, date)


@pytest.fixture
def builder(use_market):
    use_market(full_market())
    return make_builder(IDS)


def test_each_bond_takes_its_source(builder):
    answer = builder.get_cash_flow_at(D2)
    assert list(answer) == ["P", "L", "X", "N", "I", "F", "Z", "O"]
    expected = {
        "P": (by_tenor(D2, INITIAL_P), True),
        "L": (by_tenor(D2, {"2024-01-31": 2.0, "2024-07-31": 2.0, "2025-01-31": 102.0}), True),
        "X": (by_tenor(D2, EXPECTED_X), False),
        "N": (None, False),
        "I": (by_tenor(D2, EXPECTED_I), False),
        "F": (None, False),  # no schedule at all, yet the other bonds are answered
        "Z": (by_tenor(D2, {"2024-07-01": 100 + 100 * (366 / 365 * 0.02)}), True),
        "O": (by_tenor(D2, INITIAL_O), True),
    }
    for bond, (flow, regular) in expected.items():
        got_flow, got_regular = answer[bond]
        assert got_regular is regular, bond
        if flow is None:
            assert got_flow is None, bond
        else:
            pd.testing.assert_series_equal(got_flow, flow, obj=bond)
    # The local schedule of L is 28 days into a leap year, then 210, then 394 days into 2025.
    assert list(answer["L"][0].index) == [28 / 366, 210 / 366, 394 / 365]


def test_the_arrays_answer_what_the_dict_answers(builder):
    ids, known, regular, offsets, times, amounts = builder._get_cash_flow_arrays(D2)
    answer = builder.get_cash_flow_at(D2)
    assert ids == list(answer) and offsets[0] == 0 and offsets[-1] == len(times) == len(amounts)
    for k, bond in enumerate(ids):
        flow, flag = answer[bond]
        assert regular[k] == flag and known[k] == (flow is not None)
        part = slice(offsets[k], offsets[k + 1])
        np.testing.assert_array_equal(times[part], [] if flow is None else flow.index)
        np.testing.assert_array_equal(amounts[part], [] if flow is None else flow.to_numpy())
    assert builder._get_cash_flow_arrays(NO_VALUATION)[0] == []


def test_the_shared_table_holds_the_local_schedules_as_computed(builder):
    builder.get_cash_flow_at(D2)
    assert set(CACHE) == {("L", D2), ("I", D2), ("F", D2), ("Z", D2)}
    flow, regular = CACHE[("L", D2)]
    assert regular is True and flow.index[0] == T("2020-07-31") and len(flow) == 10
    # Instalments off the coupon dates: stored as no schedule, answered from the expected flow.
    assert CACHE[("I", D2)] == (None, False)
    assert ("P", D2) not in CACHE and ("L", D1) not in CACHE


def test_a_stored_schedule_serves_later_builders_whatever_their_data(builder, use_market):
    first = builder.get_cash_flow_at(D2)["L"]
    # The same bond with another coupon rate in another market: the stored pair still answers.
    other = [dict(b, coupon_rate=0.09) if b["order_book_id"] == "L" else b for b in BONDS]
    use_market(Market(BANK, BANK, bond_basic_info=pd.DataFrame(other), bond_valuations=pd.DataFrame(valuations(IDS))))
    again = make_builder(["L"]).get_cash_flow_at(D2)["L"]
    pd.testing.assert_series_equal(again[0], first[0])
    # A date not stored yet is built from the new data.
    assert make_builder(["L"]).get_cash_flow_at(D1)["L"][0].iloc[0] == 4.5
    assert ("L", D1) in CACHE and len(CACHE) == 5


@pytest.mark.parametrize("date", [D2, "2024-01-03", D2.to_pydatetime(), D2.date(), np.datetime64("2024-01-03")])
def test_any_form_of_a_date_gives_the_same_answer(builder, date):
    answer = builder.get_cash_flow_at(date)
    assert list(answer) == ["P", "L", "X", "N", "I", "F", "Z", "O"]
    pd.testing.assert_series_equal(answer["L"][0], builder.get_cash_flow_at(D2)["L"][0])


def test_dates_without_a_table_answer_a_new_empty_dict(builder, analysis):
    assert builder.get_cash_flow_at("2023-12-29") == {}
    first, second = builder.get_cash_flow_at(NO_VALUATION), builder.get_cash_flow_at(NO_VALUATION)
    assert first == {} and first is not second
    assert NO_VALUATION not in builder.bond_information_dict


def test_construction_warns_of_dates_without_valuations(use_market, analysis):
    use_market(full_market())
    make_builder(IDS)
    warnings = [m for level, m in analysis.records if level == "WARNING"]
    ids = str(movarex.bond.get_basic_info(IDS, fields=FIELDS).index)
    # No long valuation at all (None): only the short ones are reported.
    assert warnings == [f"no valuation at date 2024-01-04 00:00:00 with {ids}",
                        f"no valuation at date 2024-01-05 00:00:00 with {ids}"]


def test_bond_tables(builder):
    table = builder.bond_information_dict[D2]
    assert list(table.columns) == FIELDS + [
        "short_ttm", "short_ytm", "short_dirty_price", "curve_name", "regular", "with_option",
        "short_maturity_date", "coupon_interval", "total_payment_number", "rebuild", "prepayment", "order_book_id"]
    assert table.index.name == "order_book_id" and list(table.index) == list(table["order_book_id"])
    got = table[["regular", "with_option", "short_maturity_date", "coupon_interval", "total_payment_number",
                 "rebuild", "prepayment"]]
    expected = pd.DataFrame({
        "regular": [True, True, False, False, True, True, True, True],
        "with_option": [False] * 7 + [True],
        "short_maturity_date": pd.to_datetime(["2026-03-15", "2025-01-31", "2025-01-01", "2025-01-01", "2025-06-30",
                                               "2025-06-30", "2024-07-01", "2025-03-15"]),
        "coupon_interval": [12.0, 6.0, 12.0, 12.0, 12.0, 12.0, np.inf, 12.0],
        "total_payment_number": [5.0, 10.0, 3.0, 3.0, 4.0, 4.0, 0.0, 4.0],
        "rebuild": [False, True, True, True, True, True, True, False],
        "prepayment": [False, False, False, False, True, True, False, False],
    }, index=pd.Index(["P", "L", "X", "N", "I", "F", "Z", "O"], name="order_book_id"))
    pd.testing.assert_frame_equal(got, expected)
    rebuilt = builder._build_bond_information(
        D2, builder.basic_infos, movarex.bond.get_basic_info_adjustment(IDS, groups=["coupon_rate"]),
        movarex.bond.get_prepayment_info(IDS), bf.collect_option_info(IDS), builder.initial_cash_flows,
        bond_data.get_chinabond_valuation(IDS, ["time_to_maturity", "ytm", "dirty_price_eod", "curve_name"], D1, D2),
        None)
    pd.testing.assert_frame_equal(rebuilt, table)


def test_option_records_of_other_bonds_leave_plain_bonds_on_their_initial_schedule(builder):
    # O's option table exists; P has no option record and keeps its provider schedule.
    table = builder.bond_information_dict[D2]
    assert not table.loc["P", "rebuild"] and table.loc["P", "short_maturity_date"] == T("2026-03-15")
    assert builder.get_cash_flow_at(D2)["P"][1] is True


def test_exercise_and_long_valuation(use_market):
    bonds = [basic("A", "2021-01-10", "2026-01-10", 5.0, 2), basic("B", "2021-01-10", "2026-01-10", 5.0, 2),
             basic("C", "2021-01-10", "2026-01-10", 5.0, 2)]
    short = valuations(["A", "B", "C"], ttm=1.625)
    # B's long valuation repeats the pair; the first row decides.
    long = [{"order_book_id": b, "date": D1, "valuation_type": "long", "ytm": 0.03, "time_to_maturity": t}
            for b, t in [("B", 4.0), ("B", np.nan), ("C", np.nan)]]
    use_market(Market(BANK, BANK, bond_basic_info=pd.DataFrame(bonds), bond_valuations=pd.DataFrame(short + long),
                      bond_options=pd.DataFrame({"order_book_id": "A", "clause_type": "赎回",
                                                 "exec_date": ["2024-01-02", "2025-01-10"]}),
                      bond_cash_flows=pd.DataFrame(flows("A", "initial", {"2026-01-10": 102.0}))))
    builder = make_builder(["A", "B", "C"])
    table = builder.bond_information_dict[D1]
    # A's first exercise is the date itself: expired, its maturity implied by 1.625 years to run
    # (2.978 years after its value date: 55.2 months).
    assert table.loc["A", "rebuild"] and table.loc["A", "short_maturity_date"] == T("2025-08-10")
    assert list(table["with_option"]) == [True, True, False]
    np.testing.assert_array_equal(table["long_ttm"], [np.nan, 4.0, np.nan])
    # The next day the exercise of 2025-01-10 lies ahead, yet the first one has passed.
    assert builder.bond_information_dict[D2].loc["A", "short_maturity_date"] == T("2025-08-10")
    assert "long_ttm" not in builder.bond_information_dict[D2]


def test_without_any_provider_data_construction_succeeds(use_market):
    use_market(Market(BANK, BANK, bond_basic_info=pd.DataFrame(BONDS[:2]),
                      bond_valuations=pd.DataFrame(valuations(["P", "L"]))))
    builder = make_builder(["P", "L"])
    assert builder.expect_cash_flows == {} and builder.initial_cash_flows == {}
    assert builder.prepayment_infos == {} and builder.coupon_rate_adjustment == {}
    # Neither has an initial schedule: both are built locally.
    assert [regular for _, regular in builder.get_cash_flow_at(D1).values()] == [True, True]


def test_provider_dicts(builder):
    assert list(builder.initial_cash_flows) == ["O", "P"]
    initial = builder.initial_cash_flows["P"]
    assert initial.name == "total_payment" and initial.index.name == "date" and len(initial) == 5
    assert list(builder.prepayment_infos) == ["F", "I"] and list(builder.coupon_rate_adjustment) == ["X"]
    assert list(builder.prepayment_infos["I"].columns) == ["pay_type", "prepay_ratio"]
    pd.testing.assert_series_equal(builder.get_expect_cash_flow_at("X", D2), by_tenor(D2, EXPECTED_X))
    assert builder.get_expect_cash_flow_at("N", D2) is None
    assert list(bf.CashFlowBuilder._get_expect_cash_flow(["X", "I"])) == ["I", "X"]


def test_a_provider_row_without_its_schedule_raises_key_error(builder):
    with pytest.raises(KeyError, match="N"):
        builder._get_cash_flow_at("N", D2, pd.Series({"rebuild": False, "regular": True}))


def test_get_cash_flow_at_writes_its_timing_line(builder, caplog):
    with caplog.at_level(logging.DEBUG, logger="root"):
        builder.get_cash_flow_at(D2)
        builder.get_cash_flow_at(date=NO_VALUATION)
    lines = [r.getMessage() for r in caplog.records if r.name == "root"]
    assert len(lines) == 2
    assert all(line.startswith("CashFlowBuilder.get_cash_flow_at cost ") and line.endswith(" seconds")
               for line in lines)


@pytest.mark.parametrize("args, error", [
    (([], pd.DataFrame(), pd.DataFrame(), []), IndexError),
    ((["P"], {"P": 1}, pd.DataFrame(), BANK), TypeError),
    ((["P"], pd.DataFrame(index=[1]), pd.DataFrame(), BANK), TypeError),
])
def test_wrong_arguments(use_market, args, error):
    use_market(full_market())
    with pytest.raises(error):
        bf.CashFlowBuilder(*args)


def test_the_table_keeps_its_first_65536_schedules(use_market):
    # 16 bonds that end on their value date (no coupon date: no schedule) on 4,096 dates fill the
    # table exactly; then L gets a schedule on the last date that the table no longer takes.
    bank = pd.bdate_range("2010-01-01", periods=4097)
    ids = [f"B{i:02d}" for i in range(16)]
    bonds = [basic(i, "2009-06-30", "2009-06-30", 20.0, 1) for i in ids] + [basic("L", "2009-06-30", "2029-06-30", 20.0, 1)]
    use_market(Market(bank, bank, bond_basic_info=pd.DataFrame(bonds),
                      bond_valuations=pd.DataFrame(valuations(ids + ["L"], bank, ttm=5.0))))
    filler = make_builder(ids, bank)
    for date in bank[:-1]:
        assert set(filler.get_cash_flow_at(date).values()) == {(None, False)}
    assert len(CACHE) == 65_536
    assert list(CACHE)[0] == ("B00", bank[0]) and list(CACHE)[-1] == ("B15", bank[-2])
    last = bank[-1]
    builder = make_builder(["L"], bank)
    answer = builder.get_cash_flow_at(last)
    assert answer["L"][1] is True and answer["L"][0].iloc[-1] == 104.0
    assert len(CACHE) == 65_536 and ("L", last) not in CACHE
    pd.testing.assert_series_equal(builder.get_cash_flow_at(last)["L"][0], answer["L"][0])
    assert ("L", last) not in CACHE
