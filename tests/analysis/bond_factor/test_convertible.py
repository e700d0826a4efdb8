import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.bond_factor.convertible import calc_convertible_attribution_terms
from kestrum.exceptions import MissingData
from movarex import Market

DAYS = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04"])
BEFORE, T = DAYS[1], DAYS[2]
TERMS = ["holding_return", "premium_return", "underlying_return"]

# bond: (stock, par, listed, close before, close on T, [(effective date, conversion price)])
BONDS = {
    "CB1": ("S1", 100.0, "2020-01-02", 110.0, 115.0, [("2020-01-02", 10.0)]),
    "CB2": ("S2", 100.0, T, None, 115.0, [(T, 10.0)]),                         # lists on T
    "CB3": ("S1", 100.0, "2021-03-01", 100.0, 104.0, [("2021-03-01", 12.5)]),  # CB1's company again
    "CB4": ("S3", 100.0, "2020-01-02", 120.0, 121.0, [("2020-01-02", 10.0), (T, 8.0)]),  # reset on T
    "CB5": ("S3", 100.0, "2020-01-02", 120.0, None, [("2020-01-02", 10.0)]),  # no close on T
    "CB6": ("S2", 100.0, "2020-01-02", 90.0, 99.0, []),                       # no conversion price
}
STOCKS = {"S1": (9.0, 9.9), "S2": (5.0, 9.9), "S3": (11.0, 11.5)}


def build_market(bonds=BONDS, extra_prices=()):
    prices = [(b, day, close) for b, (_, _, _, *closes, _) in bonds.items()
              for day, close in zip(DAYS[1:], closes) if close is not None]
    prices += [(s, day, close) for s, closes in STOCKS.items() for day, close in zip(DAYS[1:], closes)]
    prices += list(extra_prices)
    return Market(
        DAYS,
        prices=pd.DataFrame(prices, columns=["order_book_id", "date", "close"]),
        convertibles=pd.DataFrame([(b, s, par, pd.Timestamp(listed)) for b, (s, par, listed, *_) in bonds.items()],
                                  columns=["order_book_id", "stock_code", "par_value", "listed_date"]),
        conversion_prices=pd.DataFrame(
            [(b, pd.Timestamp(day) - pd.Timedelta(days=5), pd.Timestamp(day), price)
             for b, (*_, history) in bonds.items() for day, price in history],
            columns=["order_book_id", "info_date", "effective_date", "conversion_price"]))


@pytest.fixture
def market(use_market):
    return use_market(build_market(extra_prices=[("CB9", BEFORE, 101.0), ("CB9", T, 102.0)]))


def test_terms_of_seasoned_and_listing_bonds(market):
    bonds = ["CB1", "CB2", "CB3", "CB4", "CB5", "CB6", "CB9"]
    terms, closes = calc_convertible_attribution_terms(bonds, T)
    expected = pd.DataFrame([
        [5 / 110, ((115 - 99) - (110 - 90)) / 110, (99 - 90) / 110],      # the worked example
        [0.04, ((104 - 79.2) - (100 - 72)) / 100, (79.2 - 72) / 100],      # its own stock's closes
        [1 / 120, ((121 - 143.75) - (120 - 110)) / 120, (143.75 - 110) / 120],  # new ratio with T's close
        [np.nan, np.nan, np.nan],                                           # no close on T
        [0.1, np.nan, np.nan],                                              # no conversion price
        [0.15, 0.16, -0.01],                                                # lists on T, from par
    ], index=pd.Index(["CB1", "CB3", "CB4", "CB5", "CB6", "CB2"], name="order_book_id"), columns=TERMS)
    pd.testing.assert_frame_equal(terms, expected, rtol=1e-12)
    split = terms.dropna()
    np.testing.assert_allclose(split["premium_return"] + split["underlying_return"], split["holding_return"],
                               rtol=1e-12)
    # Previous closes of every requested bond, par for the one listing on T, even without a record.
    pd.testing.assert_series_equal(
        closes, pd.Series([110.0, 100.0, 100.0, 120.0, 120.0, 90.0, 101.0], name=BEFORE,
                          index=pd.Index(bonds, name="order_book_id")), check_index_type=False)


@pytest.mark.parametrize("bonds, listing", [(["CB1", "CB4"], False), (["CB2"], True)])
def test_one_group_only(market, bonds, listing):
    terms, closes = calc_convertible_attribution_terms(bonds, T)
    assert list(terms.index) == bonds and list(terms.columns) == TERMS
    assert (closes == 100.0).all() if listing else closes.tolist() == [110.0, 120.0]


@pytest.mark.parametrize("bonds", [[], ["CB9"], ["NONE"]])
def test_no_bond_with_a_record_gives_empty_terms(market, bonds):
    terms, closes = calc_convertible_attribution_terms(bonds, T)
    assert terms.empty and list(terms.columns) == TERMS and terms.index.name == "order_book_id"
    np.testing.assert_array_equal(closes, [101.0] if bonds == ["CB9"] else [np.nan] * len(bonds))


@pytest.mark.parametrize("bond, change, label_date", [
    ("CB1", {"close_before": 0.0}, BEFORE),
    ("CB2", {"par": 0.0}, T),
])
def test_zero_base_is_missing_data(use_market, bond, change, label_date):
    stock, par, listed, before, now, history = BONDS[bond]
    changed = {bond: (stock, change.get("par", par), listed, change.get("close_before", before), now, history)}
    use_market(build_market(changed))
    with pytest.raises(MissingData) as raised:
        calc_convertible_attribution_terms([bond], T)
    assert (raised.value.label, raised.value.identifiers, raised.value.dates) == ("价格数据", [bond], [label_date])


def test_a_bond_alone_without_a_close_has_missing_terms(market):
    """The client has no row for a day on which none of the bonds asked for has a close."""
    terms, closes = calc_convertible_attribution_terms(["CB5"], T)
    assert terms.loc["CB5"].isna().all()
    assert closes.tolist() == [120.0]
    with pytest.raises(TypeError):
        calc_convertible_attribution_terms(["CB1"])
