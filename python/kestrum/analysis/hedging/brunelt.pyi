from collections.abc import Iterable

import pandas as pd

import movarex as movarex
from kestrum.const import AssetType as AssetType
from kestrum.marketdata import index_weight_data as index_weight_data
from kestrum.marketdata import instruments_data as instruments_data
from kestrum.utils.pandas_util import append_level_in_multi_index as append_level_in_multi_index

def get_derivatives_underlying_index(order_book_ids: Iterable[str]) -> dict[str, str]:
    """{derivative: index} for index futures and for options on index futures."""

def equity_brunelt(weights: pd.Series, underlying_map: dict[str, str]) -> pd.Series | None:
    """Stock weights with index derivatives looked through to the index constituents, merged with the
    stocks held; None when there is nothing to look through and no stock."""
