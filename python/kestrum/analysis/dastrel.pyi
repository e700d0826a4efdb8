from typing import Any

import numpy as np
import pandas as pd

from kestrum.analysis.benchmark import get_index_holding_return as get_index_holding_return
from kestrum.analysis.benchmark import get_yield_daily_returns as get_yield_daily_returns
from kestrum.analysis.classification import classify_by_asset_type as classify_by_asset_type
from kestrum.analysis.linking import linking_coef as linking_coef
from kestrum.analysis.tirvesh import bhb_attribution as bhb_attribution
from kestrum.const import AssetType as AssetType
from kestrum.const import BenchmarkType as BenchmarkType
from kestrum.marketdata.instruments_data import maybe_bond_index as maybe_bond_index
from kestrum.types import BenchmarkDetail, BenchmarkTypeName, DatesLike, LeverageRatio

NaN: float

# A node of the decomposition tree: {"factor": label, "value": float, "children": [node, ...] or None}.
_FactorNode = dict[str, Any]

def get_benchmark_category_weight_and_rtn(
    benchmark_type: BenchmarkTypeName, benchmark_detail: BenchmarkDetail, dates: DatesLike
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) of the benchmark by asset category: dates by the asset types' Chinese names."""

def dastrel_by_category_of_assets(
    shift_daily_weights: pd.Series,
    daily_returns: pd.Series,
    b_type: BenchmarkTypeName,
    b_detail: BenchmarkDetail,
    p_daily_returns: pd.Series,
    b_daily_returns: pd.Series,
    concerned_dates: DatesLike,
    leverage_ratio: LeverageRatio = None,
) -> list[_FactorNode]:
    """The portfolio return decomposed by asset category: a one-element list holding the root node."""

def dastrel_analysis(
    daily_weights: pd.Series,
    daily_returns: pd.Series | None,
    benchmark_info: dict[str, Any],
    leverate_ratio: LeverageRatio = None,
    special_assets_return: pd.Series | pd.DataFrame | None = None,
) -> list[_FactorNode]:
    """The whole return decomposition tree [{"factor": "总收益", "value": ..., "children": [...]}]."""
