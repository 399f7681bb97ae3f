"""Generated documents whose words follow a Zipf law.

Word rank r (from 1) is drawn with probability proportional to 1 / r^EXPONENT
from a fixed vocabulary, so the same few words fill a large share of every
document while most words are rare, as in natural text. Documents are 10 to 50
words long. The output depends only on the document count: the generator is
seeded, and document i of a larger corpus is not document i of a smaller one.
"""

from __future__ import annotations

import itertools
import random

VOCABULARY = 500_000
EXPONENT = 1.05
MIN_WORDS, MAX_WORDS = 10, 50
_SEED = 20240611

_ONSETS = ["b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v",
           "w", "z", "br", "ch", "dr", "fl", "gr", "kl", "pr", "sh", "st", "th", "tr", "qu"]
_VOWELS = ["a", "e", "i", "o", "u", "ai", "ea", "io", "ou", "y"]
_SYLLABLES = [o + v for o in _ONSETS for v in _VOWELS]    # 300 syllables


def word(rank: int) -> str:
    """A pronounceable word, distinct for every rank (frequent ranks are short)."""
    n = rank - 1
    out = []
    while True:
        out.append(_SYLLABLES[n % len(_SYLLABLES)])
        n //= len(_SYLLABLES)
        if n == 0:
            break
        n -= 1
    return "".join(out)


def documents(count: int, make_document):
    """`count` documents built by make_document(title, body)."""
    rng = random.Random(_SEED + count)
    vocab = [word(r) for r in range(1, VOCABULARY + 1)]
    cum = list(itertools.accumulate(1.0 / r ** EXPONENT for r in range(1, VOCABULARY + 1)))
    choices = rng.choices
    randint = rng.randint
    for i in range(count):
        body = " ".join(choices(vocab, cum_weights=cum, k=randint(MIN_WORDS, MAX_WORDS)))
        yield make_document(f"doc {i}", body)
