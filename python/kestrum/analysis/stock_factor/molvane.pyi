"""Factor attribution of return and risk."""
from typing import Any

import pandas as pd

from kestrum.analysis.linking import linking_coef as linking_coef
from kestrum.const import StockFactorModel as StockFactorModel

def molvane_attribution(
    p_zantor: pd.DataFrame,
    b_zantor: pd.DataFrame,
    p_stock_holding_returns: pd.Series,
    b_stock_holding_returns: pd.Series,
    p_holding_returns: pd.Series,
    b_holding_returns: pd.Series,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
    model: str = ...,
    industry_mapping: str = "sw2021",
) -> dict[str, Any]:
    """Factor attribution of return and risk with end-of-day factor returns (model defaults to StockFactorModel.V1)."""

def molvane_attribution_live(
    p_zantor: pd.DataFrame,
    b_zantor: pd.DataFrame,
    p_stock_holding_returns: pd.Series,
    b_stock_holding_returns: pd.Series,
    p_holding_returns: pd.Series,
    b_holding_returns: pd.Series,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
    model: str = ...,
    industry_mapping: str = "sw2021",
) -> dict[str, Any]:
    """Factor attribution of return with real-time factor returns, without risk (model defaults to StockFactorModel.V1)."""

def molvane_attribution_impl(
    p_zantor: pd.DataFrame,
    b_zantor: pd.DataFrame,
    p_stock_holding_returns: pd.Series,
    b_stock_holding_returns: pd.Series,
    p_holding_returns: pd.Series,
    b_holding_returns: pd.Series,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
    model: str = ...,
    is_live: bool = False,
    industry_mapping: str = "sw2021",
) -> dict[str, Any]:
    """Factor attribution: the risk keys are left out when is_live is true (model defaults to StockFactorModel.V1)."""
