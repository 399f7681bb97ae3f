"""The term dictionary file (".terms").

  [0, index_offset)          data blocks, each one zstd frame of block entries
  [index_offset, L-37)       index region:
                               u32 num_blocks
                               num_blocks x (vint shared_prefix_len, vint suffix_len,
                                             suffix, vint offset, vint length)
                               u32 num_sparse
                               num_sparse x (u16 key_len, key, u32 block_idx)
                             then, found only through the footer:
                               bloom section (u32 num_bits, u32 num_hashes,
                                              u32 num_words, num_words x u64)
                               dictionary (u32 dict_len, dict_len bytes)
  [L-37, L)                  footer: u64 index_offset, u64 footer_word,
                             u64 bloom_offset, u64 dict_offset, u8 footer_byte,
                             u32 magic 0x53544233 (bytes 33 42 54 53)

Block entries (decompressed): vint shared_prefix_len, vint suffix_len, suffix,
then the term value; keys ascend, and each block starts from an empty key.
First keys in the block index are prefix-compressed against the previous
block's first key. A key is the field id as 4 little-endian bytes + the term.
"""

from __future__ import annotations

import struct
from typing import Iterable, Sequence

from . import zstd
from .bloom import bloom_bits, bloom_size, encode_bloom_section
from .filebytes import FileBytes
from .term_info import ExternalTermInfo, InlineTermInfo, encode_term_info
from .vint import encode_vint

TERMS_MAGIC = 0x53544233
TERMS_FOOTER_SIZE = 37
DEFAULT_BLOCK_BYTES = 4096
DEFAULT_SPARSE_EVERY = 16
DEFAULT_BLOOM_BITS_PER_KEY = 10.0
DEFAULT_BLOOM_HASHES = 7


def term_key(field_id: int, term: str | bytes) -> bytes:
    """Dictionary key: 4 little-endian bytes of the field id, then the term's UTF-8."""
    raw = term.encode("utf-8") if isinstance(term, str) else bytes(term)
    return struct.pack("<I", field_id) + raw


def shared_prefix(a: bytes, b: bytes) -> int:
    n = 0
    for x, y in zip(a, b):
        if x != y:
            break
        n += 1
    return n


def encode_terms_block(entries: Sequence[tuple[bytes, object]]) -> bytes:
    """Uncompressed block contents; each entry is prefix-compressed against the previous."""
    out = bytearray()
    previous = b""
    for key, value in entries:
        shared = shared_prefix(previous, key)
        out += encode_vint(shared) + encode_vint(len(key) - shared) + key[shared:]
        out += encode_term_info(value)
        previous = key
    return bytes(out)


def _cut_blocks(entries: Sequence[tuple[bytes, object]], block_entries: int | None,
                block_bytes: int) -> list[tuple[int, int]]:
    """[start, end) entry ranges of each block: `block_entries` entries each, or
    cut once the block's encoded (uncompressed) size reaches `block_bytes`."""
    ranges = []
    start = 0
    size = 0
    previous = b""
    for i, (key, value) in enumerate(entries):
        shared = shared_prefix(previous, key)
        size += (len(encode_vint(shared)) + len(encode_vint(len(key) - shared)) + len(key) - shared
                 + len(encode_term_info(value)))
        previous = key
        full = (i + 1 - start >= block_entries) if block_entries else size >= block_bytes
        if full:
            ranges.append((start, i + 1))
            start, size, previous = i + 1, 0, b""
    if start < len(entries):
        ranges.append((start, len(entries)))
    return ranges


def assemble_terms(blocks: Sequence[tuple[bytes, bytes]], *,
                   sparse: Sequence[tuple[bytes, int]] = (),
                   bloom_section: bytes | None = None,
                   dictionary: bytes | None = None,
                   num_blocks: int | None = None, num_sparse: int | None = None,
                   index_offset: int | None = None, footer_word: int = 0,
                   bloom_offset: int | None = None, dict_offset: int | None = None,
                   footer_byte: int = 0, magic: int = TERMS_MAGIC,
                   block_lengths: Sequence[int] | None = None) -> FileBytes:
    """A ".terms" file from already compressed blocks [(first_key, frame)].

    Every count, offset and footer value can be given to disagree with the
    parts; `block_lengths` replaces the lengths written in the block index.
    """
    out = bytearray()
    block_index = []
    for first_key, frame in blocks:
        block_index.append((first_key, len(out), len(frame)))
        out += frame
    data_end = len(out)
    out += struct.pack("<I", len(blocks) if num_blocks is None else num_blocks)
    previous = b""
    for i, (first_key, offset, length) in enumerate(block_index):
        shared = shared_prefix(previous, first_key)
        if block_lengths is not None:
            length = block_lengths[i]
        out += encode_vint(shared) + encode_vint(len(first_key) - shared) + first_key[shared:]
        out += encode_vint(offset) + encode_vint(length)
        previous = first_key
    out += struct.pack("<I", len(sparse) if num_sparse is None else num_sparse)
    for key, block_idx in sparse:
        if len(key) > 0xFFFF:
            raise ValueError("sparse key longer than 65535 bytes")
        out += struct.pack("<H", len(key)) + key + struct.pack("<I", block_idx)
    sparse_end = len(out)
    real_bloom_offset = 0
    if bloom_section is not None:
        real_bloom_offset = len(out)
        out += bloom_section
    real_dict_offset = 0
    if dictionary is not None:
        real_dict_offset = len(out)
        out += struct.pack("<I", len(dictionary)) + dictionary
    footer_offset = len(out)
    out += struct.pack("<QQQQB", data_end if index_offset is None else index_offset, footer_word,
                       real_bloom_offset if bloom_offset is None else bloom_offset,
                       real_dict_offset if dict_offset is None else dict_offset, footer_byte)
    out += struct.pack("<I", magic)
    layout = {
        "blocks": [{"first_key": k, "offset": o, "length": n} for k, o, n in block_index],
        "index_offset": data_end, "sparse_end": sparse_end,
        "bloom_offset": real_bloom_offset, "dict_offset": real_dict_offset,
        "footer_offset": footer_offset,
    }
    return FileBytes(bytes(out), layout)


def build_terms(entries: Iterable[tuple[bytes, InlineTermInfo | ExternalTermInfo | bytes]], *,
                block_entries: int | None = None, block_bytes: int = DEFAULT_BLOCK_BYTES,
                sparse_every: int = DEFAULT_SPARSE_EVERY,
                bloom_bits_per_key: float | None = DEFAULT_BLOOM_BITS_PER_KEY,
                bloom_hashes: int = DEFAULT_BLOOM_HASHES, bloom_num_bits: int | None = None,
                dictionary: bytes | None = None, zstd_level: int = zstd.DEFAULT_LEVEL,
                sort: bool = True, **footer) -> FileBytes:
    """A ".terms" file holding `entries` (key, value).

    Entries are sorted by key as byte strings (a repeated key is an error)
    unless `sort` is False, which keeps them as given. Blocks hold
    `block_entries` entries each, or else are cut once their uncompressed
    size reaches `block_bytes`. Every `sparse_every`-th block, from block 0,
    gets a sparse entry (0: none). `bloom_bits_per_key` None writes no bloom
    section; `bloom_num_bits` fixes the filter size instead. Footer values
    (index_offset, footer_word, bloom_offset, dict_offset, footer_byte,
    magic) may be overridden by keyword.
    """
    entries = list(entries)
    if sort:
        entries.sort(key=lambda e: e[0])
        for a, b in zip(entries, entries[1:]):
            if a[0] == b[0]:
                raise ValueError(f"repeated key {a[0]!r}")
    ranges = _cut_blocks(entries, block_entries, block_bytes)
    blocks = []
    for start, end in ranges:
        raw = encode_terms_block(entries[start:end])
        blocks.append((entries[start][0], zstd.compress(raw, zstd_level, dictionary)))
    sparse = []
    if sparse_every > 0:
        sparse = [(blocks[i][0], i) for i in range(0, len(blocks), sparse_every)]
    bloom_section = None
    if bloom_bits_per_key is not None or bloom_num_bits is not None:
        keys = [key for key, _ in entries]
        num_bits = (bloom_num_bits if bloom_num_bits is not None
                    else bloom_size(len(keys), bloom_bits_per_key))
        bloom_section = encode_bloom_section(bloom_bits(keys, num_bits, bloom_hashes), num_bits, bloom_hashes)
    built = assemble_terms(blocks, sparse=sparse, bloom_section=bloom_section,
                           dictionary=dictionary, **footer)
    for block, (start, end) in zip(built.layout["blocks"], ranges):
        block["entries"] = end - start
    return built
