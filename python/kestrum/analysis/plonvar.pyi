import functools

@functools.lru_cache(maxsize=128)
def credit_sector_score(r: str) -> int:
    """Sort score of a credit rating or sector label: the higher the rating the higher the score; summary labels are negative."""
