"""Exceptions the analyses raise to their callers."""


class NoData(Exception):
    """The market data an analysis needs is absent altogether."""


class InvalidInput(Exception):
    """The caller's input cannot be analysed as given."""


class AnalysisError(Exception):
    """The input is well formed but the analysis cannot be carried out on it."""


class MissingData(Exception):
    """Market data is missing for some identifiers or dates.

    ``label`` names the missing data in the system's own words; ``identifiers`` and ``dates``
    say where it is missing, when known.
    """

    def __init__(self, label, identifiers=None, dates=None):
        super().__init__(label, identifiers, dates)
        self.label = label
        self.identifiers = identifiers
        self.dates = dates

    def __str__(self):
        parts = [str(self.label)]
        if self.identifiers is not None:
            parts.append(f"identifiers: {_brief(self.identifiers)}")
        if self.dates is not None:
            parts.append(f"dates: {_brief(self.dates)}")
        return "; ".join(parts)


def _brief(values, limit=10):
    """A short text of a possibly long collection, so that a message stays readable."""
    if isinstance(values, str) or not hasattr(values, "__iter__"):
        return str(values)
    items = list(values)
    text = ", ".join(str(v) for v in items[:limit])
    return text + (f", ... ({len(items)} in all)" if len(items) > limit else "")
