"""Links a short run of daily returns into a period return."""
import pandas as pd

from kestrum.analysis.linking import linking_coef

dates = pd.bdate_range("2024-01-02", periods=5, name="date")
portfolio = pd.Series([0.012, -0.004, 0.007, 0.0, 0.015], index=dates, name="return")
benchmark = pd.Series([0.008, -0.006, 0.004, 0.002, 0.010], index=dates, name="return")

coef = linking_coef(portfolio, benchmark)
print(pd.DataFrame({"portfolio": portfolio, "benchmark": benchmark, "linking": coef}))
linked = (coef * (portfolio - benchmark)).sum()
compound = (1 + portfolio).prod() - (1 + benchmark).prod()
print(f"linked daily excess returns: {linked:.6%}   compound excess return: {compound:.6%}")
