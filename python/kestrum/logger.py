"""The package logger: a standard ``logging`` logger, so applications and tests attach handlers as usual."""
import logging

logger = logging.getLogger("kestrum")
