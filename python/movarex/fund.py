"""Public funds."""
from . import _ids
from ._state import current_market


def instruments(order_book_ids):
    """One identifier: its fund record (attribute ``type`` is the fund type code) or None.
    A list: the records of the known ones, in order."""
    market = current_market()
    if order_book_ids is None:
        return None
    ids, single = _ids(order_book_ids)
    if single:
        return market.fund(ids[0])
    return [r for r in (market.fund(i) for i in ids) if r is not None]
