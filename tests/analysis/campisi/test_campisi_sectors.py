"""The sector of each bond in the spread buckets."""
import pandas as pd
import pytest

from movarex import Market
from kestrum.analysis.campisi.campisi import get_bonds_sector

CASES = [  # (first-level sector, second-level sector, label)
    ("政府债券", "国债", "国债"),
    ("政府债券", None, None),
    ("金融债", "政策性银行普通金融债", "政策性银行债"),
    ("金融债", "政策性银行次级金融债", "政策性银行债"),
    ("金融债", "商业银行债", "金融债"),
    ("金融债", None, "金融债"),
    ("企业债", "政策性银行普通金融债", "企业债"),
    (None, "国债", None),
]
IDS = [f"B{i}" for i in range(len(CASES))]


@pytest.fixture
def market(use_market):
    info = pd.DataFrame({"order_book_id": IDS, "sector1": [c[0] for c in CASES], "sector2": [c[1] for c in CASES]})
    return use_market(Market(["2024-01-02"], bond_basic_info=info))


def test_sector_labels(market):
    sectors = get_bonds_sector(IDS[::-1] + ["B99"])
    assert sectors.index.tolist() == IDS[::-1] + ["B99"]
    assert sectors.name is None and sectors.dtype == object
    expected = [c[2] for c in CASES][::-1] + [None]
    assert [None if pd.isna(s) else s for s in sectors] == expected


@pytest.mark.parametrize("ids", [[], ["B99"]])
def test_no_basic_information_gives_missing_labels(market, ids):
    sectors = get_bonds_sector(ids)
    assert sectors.index.tolist() == ids and sectors.isna().all()

