def credit_sector_score(r: str | float | None) -> int:
    """Sort score of a credit rating or sector label: the higher the rating the higher the score; summary labels are
    negative. The scores of the 128 most recently used arguments are kept."""
