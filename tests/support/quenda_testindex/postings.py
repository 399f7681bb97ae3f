"""Posting lists in the ".post" layout, and inline postings.

Posting list (little-endian; offsets relative to the list's start):
  0              u32  doc_count
  4              u32  num_blocks
  8 + 12*i       u32  first_doc of block i
  12 + 12*i      u32  last_doc of block i
  16 + 12*i      u32  offset of block i within data
  8 + 12*nb      u32  data_len
  12 + 12*nb     data: per block  vint count, then count x (vint doc, vint tf)
                 where doc is absolute for the block's first posting and the
                 gap from the previous posting (mod 2^32) after that.
Inline postings: doc_count x (vint delta, vint tf), deltas summed from 0.
"""

import struct
from typing import Sequence

from .vint import encode_vint

U32_MAX = (1 << 32) - 1
DEFAULT_BLOCK_SIZE = 128

Posting = tuple[int, int]


def _u32(value: int) -> bytes:
    return struct.pack("<I", value & U32_MAX)


def encode_posting_blocks(postings: Sequence[Posting], block_size: int = DEFAULT_BLOCK_SIZE):
    """(skip entries [(first_doc, last_doc, offset)], data) for runs of `block_size` postings."""
    if block_size < 1:
        raise ValueError("block size must be at least 1")
    skip = []
    data = bytearray()
    for start in range(0, len(postings), block_size):
        run = postings[start:start + block_size]
        skip.append((run[0][0], run[-1][0], len(data)))
        data += encode_vint(len(run))
        previous = None
        for doc, tf in run:
            data += encode_vint(doc if previous is None else (doc - previous) & U32_MAX)
            data += encode_vint(tf)
            previous = doc
    return skip, bytes(data)


def assemble_posting_list(doc_count: int, skip: Sequence[tuple[int, int, int]], data: bytes,
                          num_blocks: int | None = None, data_len: int | None = None) -> bytes:
    """The list's bytes from its parts; the two counts can be set to lie."""
    out = bytearray(_u32(doc_count))
    out += _u32(len(skip) if num_blocks is None else num_blocks)
    for first, last, offset in skip:
        out += _u32(first) + _u32(last) + _u32(offset)
    out += _u32(len(data) if data_len is None else data_len)
    out += data
    return bytes(out)


def encode_posting_list(postings: Sequence[Posting], block_size: int = DEFAULT_BLOCK_SIZE,
                        doc_count: int | None = None) -> bytes:
    """A whole posting list; `doc_count` defaults to the number of postings."""
    postings = list(postings)
    skip, data = encode_posting_blocks(postings, block_size)
    return assemble_posting_list(len(postings) if doc_count is None else doc_count, skip, data)


def encode_inline_postings(postings: Sequence[Posting]) -> bytes:
    out = bytearray()
    previous = 0
    for doc, tf in postings:
        out += encode_vint((doc - previous) & U32_MAX)
        out += encode_vint(tf)
        previous = doc
    return bytes(out)
