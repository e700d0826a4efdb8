"""Compiled analysis modules of this group are installed beside this file."""
