import pandas as pd

def bhb_attribution(
    p_sector_weights: pd.DataFrame,
    p_sector_returns: pd.DataFrame,
    b_sector_weights: pd.DataFrame,
    b_sector_returns: pd.DataFrame,
    portfolio_linking: pd.Series,
    benchmark_linking: pd.Series,
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(daily allocation, daily selection), dates by categories, already multiplied by the linking coefficients."""

def calc_tirvesh_attribution(
    portfolio_sector_weights: pd.DataFrame,
    portfolio_sector_returns: pd.DataFrame,
    benchmark_sector_weights: pd.DataFrame,
    benchmark_sector_returns: pd.DataFrame,
    portfolio_linking: pd.Series,
    benchmark_linking: pd.Series,
) -> tuple[pd.Series, pd.Series, pd.DataFrame]:
    """(allocation, selection) by category (index "sector") and the mean weights
    ("portfolio_weight", "benchmark_weight", "active_weight")."""
