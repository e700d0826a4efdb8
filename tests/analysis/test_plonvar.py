import numpy as np
import pytest

from kestrum.analysis.plonvar import credit_sector_score


@pytest.mark.parametrize(
    "label, score",
    [
        ("AAA", 699997), ("AA+", 500097), ("AA", 499998), ("AA-", 499897), ("A+", 300098),
        ("A", 299999), ("A-1", 299897), ("BBB", 159997), ("CCC", 105997), ("D", 100199),
        ("total", -3), ("汇总", -3), ("other", -2), ("其他", -2), ("无评级", -2),
        ("cash", -1), ("现金", -1), ("Total", 99995), ("城投-AA+", 499994), ("金融债", 99997),
        ("aaa", 99997), ("", 100000), (None, 0), (np.nan, 0), (float("nan"), 0),
    ],
)
def test_scores(label, score):
    assert credit_sector_score(label) == score
    assert credit_sector_score(r=label) == score


def test_repeated_calls_agree_beyond_the_cache_size():
    labels = [f"AA{'+' * (i % 3)}-{i}" for i in range(300)]
    first = [credit_sector_score(label) for label in labels]
    assert [credit_sector_score(label) for label in reversed(labels)] == first[::-1]


@pytest.mark.parametrize("value, error", [(5, AttributeError), ([1], TypeError)])
def test_values_that_are_neither_text_nor_missing_fail(value, error):
    with pytest.raises(error):
        credit_sector_score(value)
