"""Term values as they stand after each key in a ".terms" block.

  Inline:   FF  u8 doc_count  u8 data_len  data_len bytes of inline postings
  External: 00  vint leading_value  vint posting_offset  vint posting_len
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

from .postings import Posting, encode_inline_postings
from .vint import encode_vint

INLINE_TAG = 0xFF
EXTERNAL_TAG = 0x00
INLINE_CAPACITY = 16


@dataclass(frozen=True)
class InlineTermInfo:
    """Postings kept in the entry. `doc_count`, `data_len` and `data` override
    what the postings give, for entries that lie about themselves."""
    postings: tuple[Posting, ...] = ()
    doc_count: int | None = None
    data_len: int | None = None
    data: bytes | None = None


@dataclass(frozen=True)
class ExternalTermInfo:
    posting_offset: int
    posting_len: int
    leading_value: int = 0


def inline_fits(postings: Sequence[Posting]) -> bool:
    """True when the postings can be stored inline: at most 16 bytes, count in a byte."""
    # Every pair takes at least two bytes.
    return len(postings) * 2 <= INLINE_CAPACITY and len(encode_inline_postings(postings)) <= INLINE_CAPACITY


def encode_term_info(info: InlineTermInfo | ExternalTermInfo | bytes) -> bytes:
    """The on-disk value; raw bytes pass through unchanged."""
    if isinstance(info, (bytes, bytearray)):
        return bytes(info)
    if isinstance(info, ExternalTermInfo):
        return (bytes([EXTERNAL_TAG]) + encode_vint(info.leading_value)
                + encode_vint(info.posting_offset) + encode_vint(info.posting_len))
    data = encode_inline_postings(info.postings) if info.data is None else bytes(info.data)
    doc_count = len(info.postings) if info.doc_count is None else info.doc_count
    data_len = len(data) if info.data_len is None else info.data_len
    if not (0 <= doc_count <= 0xFF and 0 <= data_len <= 0xFF):
        raise ValueError("inline doc_count and data_len are single bytes")
    return bytes([INLINE_TAG, doc_count, data_len]) + data
