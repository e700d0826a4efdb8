"""The report of the bonds with the largest average weight."""
import numpy as np
import pandas as pd
import pytest

from movarex import Market
from kestrum.analysis.campisi.campisi import get_individual_bond_report

DATES = pd.DatetimeIndex(["2024-01-03", "2024-01-04", "2024-01-05"], name="date")
COLUMNS = ["averaged_weight", "averaged_modified_duration", "implied_rate", "sector", "symbol_abbreviation"]


def inputs(n):
    ids = [f"B{i:02d}" for i in range(n)]
    weights = pd.DataFrame({b: [0.01 * (i + 1)] * 3 for i, b in enumerate(ids)}, index=DATES)
    index = pd.MultiIndex.from_product([ids, DATES], names=["order_book_ids", "date"])
    data = pd.DataFrame({"modified_duration": np.arange(len(index), dtype=float)}, index=index)
    ratings = pd.DataFrame("AA", index=DATES, columns=pd.Index(ids, name="order_book_ids"))
    sectors = pd.Series("金融债", index=ids)
    return ids, weights, data, ratings, sectors


@pytest.fixture
def names(use_market):
    ids = [f"B{i:02d}" for i in range(25)]
    use_market(Market(list(DATES), bond_basic_info=pd.DataFrame({"order_book_id": ids,
                                                                  "abbrev_symbol": [f"债{b}" for b in ids]})))


def test_largest_twenty_in_descending_order(names):
    ids, weights, data, ratings, sectors = inputs(25)
    weights["B24"] = np.nan  # largest column number, but never a weight: ranks last
    weights.loc[DATES[0], "B23"] = np.nan  # missing days do not count ...
    weights.loc[DATES[0], "B22"] = 0.0  # ... zeros do
    report = get_individual_bond_report(weights, data, ratings, sectors)
    assert list(report.columns) == COLUMNS
    ranked = ["B23"] + [f"B{i:02d}" for i in range(21, 14, -1)] + ["B22"] + [f"B{i:02d}" for i in range(14, 3, -1)]
    assert report.index.tolist() == ranked
    assert report.loc["B22", "averaged_weight"] == pytest.approx(0.23 * 2 / 3)
    assert report.loc["B23", "averaged_weight"] == pytest.approx(0.24)
    assert report.loc["B05", "symbol_abbreviation"] == "债B05"
    assert report.loc["B05", "averaged_modified_duration"] == 16.0  # mean of 15, 16, 17


def test_latest_known_rating_and_missing_values(names):
    ids, weights, data, ratings, sectors = inputs(3)
    ratings.loc[DATES[2], "B00"] = np.nan
    ratings.loc[DATES[1], "B00"] = "AA-"
    ratings["B01"] = np.nan
    data.loc["B02", "modified_duration"] = np.nan
    report = get_individual_bond_report(weights, data, ratings, sectors)
    assert len(report) == 3
    assert report.loc["B00", "implied_rate"] == "AA-"
    assert pd.isna(report.loc["B01", "implied_rate"])
    assert np.isnan(report.loc["B02", "averaged_modified_duration"])
    assert report.loc["B00", "sector"] == "金融债"
