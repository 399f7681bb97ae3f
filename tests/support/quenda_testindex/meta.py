"""Segment metadata (".meta"), little-endian, no magic and no padding:

  0        u128  segment id (byte 0 least significant)
  16       u32   num_docs
  20       u32   num_field_stats
  24+16i   u32   field id          \
  28+16i   u64   total_tokens       > entry i
  36+16i   u32   doc_count         /
"""

from __future__ import annotations

import struct
from typing import Mapping, Sequence

U128_MAX = (1 << 128) - 1


def build_meta(segment_id: int, num_docs: int,
               field_stats: Mapping[int, tuple[int, int]] | Sequence[tuple[int, int, int]] = (),
               *, num_field_stats: int | None = None, omit_count: bool = False) -> bytes:
    """".meta" bytes. `field_stats` maps field id -> (total_tokens, doc_count), or is
    a list of (field id, total_tokens, doc_count) entries kept in order, repeats
    included. `num_field_stats` overrides the count; `omit_count` ends the file
    after num_docs (20 bytes)."""
    if not 0 <= segment_id <= U128_MAX:
        raise ValueError("segment id must be an unsigned 128-bit value")
    out = segment_id.to_bytes(16, "little") + struct.pack("<I", num_docs)
    if omit_count:
        return out
    entries = ([(f, t, c) for f, (t, c) in field_stats.items()]
               if isinstance(field_stats, Mapping) else list(field_stats))
    out += struct.pack("<I", len(entries) if num_field_stats is None else num_field_stats)
    for field_id, total, count in entries:
        out += struct.pack("<IQI", field_id, total, count)
    return out
