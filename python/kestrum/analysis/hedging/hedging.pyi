import pandas as pd

from kestrum.const import AssetType as AssetType

def get_linear_derivative_dastrel(
    asset_weight: pd.Series,
    asset_prices: pd.DataFrame,
    underlying_prices: pd.DataFrame,
    derivative_underlying_mapping: dict[str, str],
) -> tuple[pd.DataFrame, pd.Series, pd.Series]:
    """(weighted residual return of each derivative, long underlying return, short underlying return), by day."""

def get_daily_hedging_attribution(
    weights: pd.Series,
    returns: pd.Series,
    asset_prices: pd.DataFrame,
    p_daily_holding_return: pd.Series,
    underlying_map: dict[str, str],
    brunelt: bool,
) -> pd.DataFrame:
    """Hedging attribution by day: derivative residual returns, hedging alpha, timing and other returns."""
