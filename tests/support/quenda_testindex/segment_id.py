"""Segment ids: 128-bit numbers, named in files by 32 lowercase hex digits."""

from __future__ import annotations

EXTENSIONS = ("meta", "terms", "post", "store")
_HEX = set(b"0123456789abcdefABCDEF")


def segment_file_name(segment_id: int, ext: str) -> str:
    """"seg_" + 32 lowercase hex digits + "." + ext."""
    if not 0 <= segment_id < (1 << 128):
        raise ValueError("segment id must be an unsigned 128-bit value")
    return f"seg_{segment_id:032x}.{ext}"


def parse_segment_id(text: str) -> int | None:
    """The id a reader takes from a "segments.json" entry: optional leading "+",
    hex digits of either case, any number of leading zeros, below 2^128."""
    raw = text.encode("utf-8")
    if len(raw) > 1 and raw[:1] == b"+":
        raw = raw[1:]
    if not raw or any(b not in _HEX for b in raw):
        return None
    value = int(raw, 16)
    return value if value < (1 << 128) else None
