"""The analysis context: what one analysis shares between the modules it calls.

The application (or a test) opens an analysis around its calls::

    from kestrum.analysis.context import analysis_context
    with analysis_context.analysis(progress=callback) as ctx:
        ...                        # ctx is analysis_context; bool(ctx) is True here
        ctx.records                # (level name, message) pairs logged in this analysis
        ctx.progress               # progress events (see ``report_progress``)

Outside an open analysis nothing is kept: ``get_data`` answers None and ``set_data`` stores
nothing, so no object of one analysis leaks into an unrelated call. ``do(...)`` opens a progress
scope, and opens an analysis for its own duration when none is open. Nothing here catches an
exception: scopes close and the exception goes on to the caller.

The open analysis belongs to the thread (strictly, the ``contextvars`` context) that opened it:
analyses run at the same time on different threads, or in different asyncio tasks, each see only
their own store, records and scopes.
"""
import contextlib
import contextvars
import logging

_std_logger = logging.getLogger("kestrum.analysis")


class AnalysisLogger:
    """Writes to the standard logger "kestrum.analysis" and keeps the lines of the open analysis."""

    def __init__(self, context):
        self._context = context

    def _log(self, level, msg, *args):
        _std_logger.log(level, msg, *args)
        state = self._context._state
        if state is not None:
            state["records"].append((logging.getLevelName(level), msg % args if args else str(msg)))

    def isEnabledFor(self, level):
        """Whether a line at `level` goes anywhere: the standard logger takes it, or an analysis is open."""
        return _std_logger.isEnabledFor(level) or self._context._state is not None

    def debug(self, msg, *args):
        self._log(logging.DEBUG, msg, *args)

    def info(self, msg, *args):
        self._log(logging.INFO, msg, *args)

    def warning(self, msg, *args):
        self._log(logging.WARNING, msg, *args)

    warn = warning


class AnalysisContext:
    def __init__(self):
        self._current = contextvars.ContextVar(f"kestrum_analysis_{id(self)}", default=None)
        self.logger = AnalysisLogger(self)

    @property
    def _state(self):
        """The open analysis of the calling thread: its store, records, progress and scopes."""
        return self._current.get()

    def __bool__(self):
        return self._state is not None

    def __repr__(self):
        return f"<AnalysisContext {'open' if self else 'closed'}>"

    # opening and closing ------------------------------------------------------------------------
    def open(self, progress=None):
        """Starts an analysis with an empty store; ``progress`` is called with each event."""
        if self._state is not None:
            raise RuntimeError("an analysis is already open")
        self._current.set({"data": {}, "records": [], "progress": [], "callback": progress, "scopes": []})

    def close(self):
        self._current.set(None)

    @contextlib.contextmanager
    def analysis(self, progress=None):
        self.open(progress)
        try:
            yield self
        finally:
            self.close()

    # store --------------------------------------------------------------------------------------
    def get_data(self, key):
        return None if self._state is None else self._state["data"].get(key)

    def set_data(self, key, value):
        if self._state is not None:
            self._state["data"][key] = value
        return value

    @property
    def records(self):
        return [] if self._state is None else list(self._state["records"])

    @property
    def progress(self):
        return [] if self._state is None else list(self._state["progress"])

    # progress -----------------------------------------------------------------------------------
    @contextlib.contextmanager
    def do(self, progress_count=1, name=None):
        """A progress scope of ``progress_count`` stages; yields the scope's event dict."""
        opened_here = self._state is None
        if opened_here:
            self.open()
        scopes = self._state["scopes"]
        scope = {"name": name, "count": progress_count, "done": 0}
        scopes.append(scope)
        try:
            self._event("start", scope, None)
            yield scope
        finally:
            try:
                if scopes and scopes[-1] is scope:
                    scopes.pop()
                self._event("end", scope, None)
            finally:
                if opened_here:
                    self.close()

    def report_progress(self, text):
        """Marks the next stage of the innermost scope as reached."""
        scopes = [] if self._state is None else self._state["scopes"]
        scope = scopes[-1] if scopes else None
        if scope is not None:
            scope["done"] += 1
        self._event("stage", scope, text)

    def _event(self, kind, scope, text):
        state = self._state
        if state is None:
            return
        event = {
            "event": kind,
            "scope": None if scope is None else scope["name"],
            "stage": None if scope is None else scope["done"],
            "count": None if scope is None else scope["count"],
            "text": text,
        }
        state["progress"].append(event)
        if state["callback"] is not None:
            state["callback"](event)


analysis_context = AnalysisContext()
