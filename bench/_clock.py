"""Where a call spends its time: a clock that wraps the market-data functions and the pandas
methods and functions, and adds up the time of the outermost wrapped call of each kind. What is
left of a call is spent outside both: in the extension modules (or, for plain Python code, in
numpy, SciPy and the interpreter). Wrapping costs a little on every pandas call and cannot be
undone, so the clock goes in after the timed runs."""
import functools
import importlib
import inspect
import time

import pandas as pd

MARKET_DATA_MODULES = ["movarex", "movarex.bond", "kestrum.marketdata.bond_data",
                       "kestrum.marketdata.daily_return_data"]
PANDAS_CLASSES = [pd.DataFrame, pd.Series, pd.Index, pd.MultiIndex, pd.DatetimeIndex]


class Clock:
    def __init__(self):
        self.seconds = {"market data": 0.0, "pandas": 0.0}
        self._depth = 0

    def reset(self):
        self.seconds = dict.fromkeys(self.seconds, 0.0)

    def install(self):
        """Wraps in place: calls that look the functions up from then on are clocked."""
        for name in MARKET_DATA_MODULES:
            module = importlib.import_module(name)
            for attr, fn in list(vars(module).items()):
                if (not attr.startswith("_") and inspect.isfunction(fn) and fn.__module__ == module.__name__
                        and attr not in ("use_market", "current_market")):
                    setattr(module, attr, self._timed(fn, "market data"))
        for attr, fn in list(vars(pd).items()):
            if inspect.isfunction(fn):
                setattr(pd, attr, self._timed(fn, "pandas"))
        seen = set()
        for cls in PANDAS_CLASSES:
            for owner in cls.__mro__:
                if owner in seen or not owner.__module__.startswith("pandas"):
                    continue
                seen.add(owner)
                for attr, member in list(vars(owner).items()):
                    wrapped = self._wrapped_member(member)
                    if wrapped is not None:
                        setattr(owner, attr, wrapped)

    def _wrapped_member(self, member):
        if isinstance(member, staticmethod):
            return staticmethod(self._timed(member.__func__, "pandas"))
        if isinstance(member, classmethod):
            return classmethod(self._timed(member.__func__, "pandas"))
        if inspect.isfunction(member):
            return self._timed(member, "pandas")
        return None

    def _timed(self, fn, kind):
        @functools.wraps(fn)
        def timed(*args, **kwargs):
            if self._depth:
                return fn(*args, **kwargs)
            self._depth = 1
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.seconds[kind] += time.perf_counter() - start
                self._depth = 0
        return timed
