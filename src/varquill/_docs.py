"""English documentation of the operators (placeholder, filled below)."""
from __future__ import annotations


def docstring(op) -> str:
    return op.name
