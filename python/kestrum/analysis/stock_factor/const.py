"""Factor names of the stock factor models: every factor that is neither style nor country is an industry."""

STYLE_FACTORS = frozenset({
    "beta",
    "momentum",
    "size",
    "earnings_yield",
    "residual_volatility",
    "growth",
    "book_to_price",
    "leverage",
    "liquidity",
    "non_linear_size",
    # second model version only
    "dividend_yield",
    "profitability",
})

COUNTRY_FACTORS = frozenset({"comovement"})
