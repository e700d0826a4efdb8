import pandas as pd

from kestrum.analysis.linking import linking_coef as linking_coef
from kestrum.analysis.tirvesh import bhb_attribution as bhb_attribution

def brinson_attribution(
    p_industry_weight: pd.DataFrame,
    p_industry_returns: pd.DataFrame,
    b_industry_weight: pd.DataFrame,
    b_industry_returns: pd.DataFrame,
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
) -> dict[str, pd.Series]:
    """Brinson attribution of return and risk by industry: a dict with "allocation", "selection",
    "p_industry_weight", "b_industry_weight", "allocation_risk" and "selection_risk"."""
