from collections.abc import Iterable

import pandas as pd

import movarex as movarex
from kestrum.types import DateLike

def calc_convertible_attribution_terms(
    previous_convertible_list: Iterable[str], date: DateLike
) -> tuple[pd.DataFrame, pd.Series]:
    """(terms with columns "holding_return", "premium_return", "underlying_return", previous close
    (par value for a bond listed that day)): a convertible's return split into its stock and premium parts."""
