"""The default analyzer: close to the library's lowercasing tokenizer.

Words are the runs between Unicode White_Space characters; each word keeps
the characters for which str.isalnum() is true, each lowercased on its own
(no context, so a capital sigma always becomes U+03C3); empty words vanish.
It differs from the library's tokenizer where Python's isalnum() differs from
"Alphabetic or general category N" (for instance spacing vowel signs, which
are Alphabetic but not isalnum) and where the Unicode versions differ.
"""

import re

# Exactly the Unicode White_Space set (str.split() would also cut at U+001C..U+001F).
_WHITE_SPACE = re.compile(
    "[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+")


def split_words(text: str) -> list[str]:
    return [w for w in _WHITE_SPACE.split(text) if w]


def default_analyzer(text: str) -> list[str]:
    """Terms of `text` in order, repeats kept (their count is the term frequency)."""
    terms = []
    for word in split_words(text):
        if word.isascii():
            cleaned = "".join(filter(str.isalnum, word)).lower()
        else:
            cleaned = "".join(ch.lower() for ch in word if ch.isalnum())
        if cleaned:
            terms.append(cleaned)
    return terms
