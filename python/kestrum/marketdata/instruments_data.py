"""Instrument kind tests over the active market."""
from kestrum.const import AssetType
from movarex import current_market


def _row(order_book_id):
    return current_market()._instrument_rows.get(order_book_id) if isinstance(order_book_id, str) else None


def maybe_bond_index(order_book_id):
    row = _row(order_book_id)
    if row is not None and row.get("type") == "INDX" and row.get("index_type") == "bond":
        return True
    return isinstance(order_book_id, str) and order_book_id in current_market().bond_index_ids


def maybe_bond(order_book_id):
    row = _row(order_book_id)
    if row is not None:
        return row.get("asset_type") == AssetType.BOND
    return isinstance(order_book_id, str) and order_book_id in current_market()._bond_rows


def get_asset_type(order_book_id):
    """The ``AssetType`` of an identifier; None when the market does not know it."""
    row = _row(order_book_id)
    if row is not None and isinstance(row.get("asset_type"), str):
        return row["asset_type"]
    if current_market().fund(order_book_id) is not None:
        return AssetType.PUBLIC_FUND
    if maybe_bond(order_book_id):
        return AssetType.BOND
    return None
