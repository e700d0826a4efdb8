"""Which market the client answers from."""
import contextlib

_active = []


class _Activation(contextlib.AbstractContextManager):
    """Returned by ``use_market``: the market is active at once; leaving a ``with`` restores the
    market that was active before."""

    def __init__(self, market, previous):
        self.market = market
        self._previous = previous

    def __enter__(self):
        return self.market

    def __exit__(self, *exc):
        _active[:] = [] if self._previous is None else [self._previous]
        return False


def use_market(market):
    from .market import Market

    if not isinstance(market, Market):
        raise TypeError(f"use_market expects a Market, got {type(market).__name__}")
    previous = _active[0] if _active else None
    _active[:] = [market]
    return _Activation(market, previous)


def clear_market():
    _active[:] = []


def current_market():
    if not _active:
        raise RuntimeError("no market is active: call movarex.use_market(market) first")
    return _active[0]
