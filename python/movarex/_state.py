"""Which market the client answers from."""
from __future__ import annotations

import contextlib
from types import TracebackType
from typing import TYPE_CHECKING, Literal

if TYPE_CHECKING:
    from .market import Market

_active: list[Market] = []


class _Activation(contextlib.AbstractContextManager["Market"]):
    """Returned by ``use_market``: the market is active at once; leaving a ``with`` restores the
    market that was active before."""

    def __init__(self, market: Market, previous: Market | None) -> None:
        self.market = market
        self._previous = previous

    def __enter__(self) -> Market:
        return self.market

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> Literal[False]:
        _active[:] = [] if self._previous is None else [self._previous]
        return False


def use_market(market: Market) -> _Activation:
    from .market import Market

    if not isinstance(market, Market):
        raise TypeError(f"use_market expects a Market, got {type(market).__name__}")
    previous = _active[0] if _active else None
    _active[:] = [market]
    return _Activation(market, previous)


def clear_market() -> None:
    _active[:] = []


def current_market() -> Market:
    if not _active:
        raise RuntimeError("no market is active: call movarex.use_market(market) first")
    return _active[0]
