"""Bloom filter of the term dictionary.

Section layout: u32 num_bits, u32 num_hashes, u32 num_words, num_words x u64.
Probe i of a key sits at (h1 + i*h2) mod num_bits (mod 2^64 before the
modulo), h1 = FNV-1a of the key, h2 = FNV-1 from the 64-bit FNV offset basis
with its two 32-bit halves swapped; bit p is bit p%64 (LSB first) of word p//64.
"""

import math
import struct
from typing import Iterable

_MASK = (1 << 64) - 1
_PRIME = 0x100000001B3
_FNV1A_START = 0xCBF29CE484222325
_FNV1_SWAPPED_START = 0x84222325CBF29CE4


def bloom_hashes(key: bytes) -> tuple[int, int]:
    h1 = _FNV1A_START
    h2 = _FNV1_SWAPPED_START
    for b in key:
        h1 = ((h1 ^ b) * _PRIME) & _MASK
        h2 = ((h2 * _PRIME) & _MASK) ^ b
    return h1, h2


def bloom_positions(key: bytes, num_bits: int, num_hashes: int) -> list[int]:
    """The bit positions probed for `key`, in probe order."""
    if num_bits <= 0:
        raise ValueError("num_bits must be positive")
    h1, h2 = bloom_hashes(key)
    return [((h1 + i * h2) & _MASK) % num_bits for i in range(num_hashes)]


def bloom_bits(keys: Iterable[bytes], num_bits: int, num_hashes: int) -> list[int]:
    """The 64-bit words of a filter holding `keys`: ceil(num_bits / 64) of them."""
    words = [0] * math.ceil(num_bits / 64)
    for key in keys:
        for p in bloom_positions(key, num_bits, num_hashes):
            words[p // 64] |= 1 << (p % 64)
    return words


def bloom_size(num_keys: int, bits_per_key: float) -> int:
    return max(64, math.ceil(num_keys * bits_per_key))


def encode_bloom_section(words: list[int], num_bits: int, num_hashes: int,
                         num_words: int | None = None) -> bytes:
    """The section's bytes; `num_words` can be set to disagree with the words given."""
    out = struct.pack("<III", num_bits, num_hashes, len(words) if num_words is None else num_words)
    return out + b"".join(struct.pack("<Q", w) for w in words)
