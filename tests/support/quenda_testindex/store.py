"""The document store file (".store").

  [0, data_end)            compressed blocks; decompressed, a block is its
                           documents back to back: u32 length, length bytes
  dictionary               u32 dict_len, dict_len bytes (when has_dict and dict_offset)
  block index              u32 n, n x (u32 first_doc, u64 offset, u32 length, u32 num_docs)
  [L-32, L)                footer: u64 data_end, u64 dict_offset, u32 num_docs,
                           u32 has_dict, u32 version (2), u32 magic 0x53544F52
                           (bytes 52 4F 54 53)
"""

from __future__ import annotations

import struct
from typing import Sequence

from . import zstd
from .filebytes import FileBytes

STORE_MAGIC = 0x53544F52
STORE_VERSION = 2
STORE_FOOTER_SIZE = 32
DEFAULT_BLOCK_BYTES = 16384


def encode_store_block(documents: Sequence[bytes]) -> bytes:
    """Uncompressed block: each document as u32 length + bytes."""
    return b"".join(struct.pack("<I", len(d)) + bytes(d) for d in documents)


def assemble_store(blocks: Sequence[tuple[int, int, bytes]], *, num_docs: int,
                   dictionary: bytes | None = None, num_entries: int | None = None,
                   index_entries: Sequence[tuple[int, int, int, int]] | None = None,
                   data_end: int | None = None, dict_offset: int | None = None,
                   has_dict: int | None = None, version: int = STORE_VERSION,
                   magic: int = STORE_MAGIC) -> FileBytes:
    """A ".store" file from compressed blocks [(first_doc, num_docs, frame)].

    `index_entries` [(first_doc, offset, length, num_docs)] replaces the block
    index that the blocks give; `num_entries` replaces its count; every footer
    value can be overridden.
    """
    out = bytearray()
    entries = []
    for first_doc, count, frame in blocks:
        entries.append((first_doc, len(out), len(frame), count))
        out += frame
    real_data_end = len(out)
    real_dict_offset = 0
    if dictionary is not None:
        real_dict_offset = len(out)
        out += struct.pack("<I", len(dictionary)) + dictionary
    index_start = len(out)
    written = entries if index_entries is None else list(index_entries)
    out += struct.pack("<I", len(written) if num_entries is None else num_entries)
    for first_doc, offset, length, count in written:
        out += struct.pack("<IQII", first_doc, offset, length, count)
    footer_offset = len(out)
    out += struct.pack("<QQIIII",
                       real_data_end if data_end is None else data_end,
                       real_dict_offset if dict_offset is None else dict_offset,
                       num_docs,
                       (1 if dictionary is not None else 0) if has_dict is None else has_dict,
                       version, magic)
    layout = {
        "blocks": [{"first_doc": f, "offset": o, "length": n, "num_docs": c} for f, o, n, c in entries],
        "data_end": real_data_end, "dict_offset": real_dict_offset,
        "index_start": index_start, "footer_offset": footer_offset,
    }
    return FileBytes(bytes(out), layout)


def build_store(documents: Sequence[bytes], *, block_docs: int | None = None,
                block_bytes: int = DEFAULT_BLOCK_BYTES, dictionary: bytes | None = None,
                zstd_level: int = zstd.DEFAULT_LEVEL, num_docs: int | None = None,
                **overrides) -> FileBytes:
    """A ".store" file holding `documents` (each document's bytes, in id order).

    Blocks hold `block_docs` documents each, or else are cut once their
    uncompressed size reaches `block_bytes`. `num_docs` defaults to the number
    of documents; other keywords go to `assemble_store` (footer values, index
    entries).
    """
    blocks = []
    start = 0
    size = 0
    for i, doc in enumerate(documents):
        size += 4 + len(doc)
        full = (i + 1 - start >= block_docs) if block_docs else size >= block_bytes
        if full or i == len(documents) - 1:
            raw = encode_store_block(documents[start:i + 1])
            blocks.append((start, i + 1 - start, zstd.compress(raw, zstd_level, dictionary)))
            start, size = i + 1, 0
    return assemble_store(blocks, num_docs=len(documents) if num_docs is None else num_docs,
                          dictionary=dictionary, **overrides)
