import pandas as pd

def linking_coef(p_returns: pd.Series, b_returns: pd.Series) -> pd.Series:
    """Carino linking coefficients, one per date: a period term is the sum of coefficient times daily term."""
