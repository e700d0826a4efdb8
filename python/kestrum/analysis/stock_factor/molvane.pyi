"""Factor attribution of return and risk."""
import pandas as pd

import movarex as movarex
from kestrum.analysis.linking import linking_coef as linking_coef
from kestrum.const import StockFactorModel as StockFactorModel
from kestrum.types import IndustryMapping, StockFactorModelName

def molvane_attribution(
    p_zantor: pd.DataFrame,
    b_zantor: pd.DataFrame,
    p_stock_holding_returns: pd.Series,
    b_stock_holding_returns: pd.Series,
    p_holding_returns: pd.Series,
    b_holding_returns: pd.Series,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
    model: StockFactorModelName = "v1",
    industry_mapping: IndustryMapping = "sw2021",
) -> dict[str, pd.Series]:
    """Factor attribution of return and risk with end-of-day factor returns."""

def molvane_attribution_live(
    p_zantor: pd.DataFrame,
    b_zantor: pd.DataFrame,
    p_stock_holding_returns: pd.Series,
    b_stock_holding_returns: pd.Series,
    p_holding_returns: pd.Series,
    b_holding_returns: pd.Series,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
    model: StockFactorModelName = "v1",
    industry_mapping: IndustryMapping = "sw2021",
) -> dict[str, pd.Series]:
    """Factor attribution of return with real-time factor returns, without risk."""

def molvane_attribution_impl(
    p_zantor: pd.DataFrame,
    b_zantor: pd.DataFrame,
    p_stock_holding_returns: pd.Series,
    b_stock_holding_returns: pd.Series,
    p_holding_returns: pd.Series,
    b_holding_returns: pd.Series,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
    model: StockFactorModelName = "v1",
    is_live: bool = False,
    industry_mapping: IndustryMapping = "sw2021",
) -> dict[str, pd.Series]:
    """Factor attribution: the risk keys are left out when is_live is true."""
