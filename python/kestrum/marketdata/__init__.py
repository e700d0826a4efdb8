"""Market-data layer: pandas views of the active market, shaped as the analyses read them."""
