"""The benchmark corpora and the one document file every engine indexes.

A corpus file is UTF-8 text with one document a line and three tab-separated
columns: title, body (tabs and line breaks turned into spaces) and the body's
words (lowercase ASCII letters and digits, one space apart). Every engine
indexes the third column as given and stores the first two, so all of them see
the same words for the same document; line i (from 0) is document i.
"""

from __future__ import annotations

import os
import re
import subprocess
from dataclasses import dataclass
from typing import Callable, Iterable, Iterator

from . import zipf

_NOT_WORD = re.compile(r"[^a-z0-9]+")
_SPACES = re.compile(r"[\t\r\n]+")


def words(text: str) -> list[str]:
    """Lowercase ASCII alphanumeric words: each whitespace-separated word keeps
    its letters and digits (so "LORD's" is "lords"), empty words vanish."""
    out = []
    for raw in text.split():
        w = _NOT_WORD.sub("", raw.lower())
        if w:
            out.append(w)
    return out


@dataclass(frozen=True)
class Document:
    title: str
    body: str
    words: str            # space-separated


def make_document(title: str, body: str) -> Document:
    body = _SPACES.sub(" ", body).strip()
    return Document(_SPACES.sub(" ", title).strip(), body, " ".join(words(body)))


# --- Debian corpora -----------------------------------------------------------

KJV_PACKAGES = ("bible-kjv", "bible-kjv-text")
WORDNET_PACKAGES = ("wordnet-base",)
WORDNET_DIR = "/usr/share/wordnet"

_VERSE = re.compile(r"^ +(\d+) (.*)$")


def kjv_documents() -> Iterator[Document]:
    """The King James Bible, one document a verse, titled "Book chapter:verse"."""
    text = subprocess.run(["bible", "-l100000", "gen1:1-rev22:21"], stdin=subprocess.DEVNULL,
                          capture_output=True, check=True, text=True).stdout
    chapter = None
    for line in text.splitlines():
        if not line.strip():
            continue
        m = _VERSE.match(line)
        if m and chapter is not None:
            yield make_document(f"{chapter}:{m.group(1)}", m.group(2))
        elif not line.startswith(" "):
            chapter = line.strip()


def wordnet_documents() -> Iterator[Document]:
    """WordNet 3.0 synsets, one document a gloss, titled by the synset's words."""
    for part in ("noun", "verb", "adj", "adv"):
        with open(os.path.join(WORDNET_DIR, f"data.{part}"), encoding="latin-1") as f:
            for line in f:
                if line.startswith("  ") or "|" not in line:
                    continue          # licence header
                head, gloss = line.split("|", 1)
                fields = head.split()
                count = int(fields[3], 16)
                lemmas = [re.sub(r"\(.*\)$", "", fields[4 + 2 * i]).replace("_", " ")
                          for i in range(count)]
                yield make_document(", ".join(lemmas), gloss)


def kjv_available() -> bool:
    return os.path.exists("/usr/bin/bible") and os.path.exists("/usr/lib/bible.data")


def wordnet_available() -> bool:
    return os.path.exists(os.path.join(WORDNET_DIR, "data.noun"))


@dataclass(frozen=True)
class Corpus:
    name: str
    description: str
    documents: Callable[[], Iterable[Document]]
    available: Callable[[], bool]
    segments: int                  # segments of our index
    # CPU counts quenda is also timed on for this corpus, whatever --cpus says.
    confined: tuple[int, ...] = ()


def all_corpora() -> dict[str, Corpus]:
    out = {
        "kjv": Corpus("kjv", "King James Bible verses (bible-kjv-text)", kjv_documents,
                      kjv_available, 4),
        "wordnet": Corpus("wordnet", "WordNet 3.0 glosses (wordnet-base)", wordnet_documents,
                          wordnet_available, 4),
    }
    for size, label in ((10_000, "10k"), (100_000, "100k"), (1_000_000, "1m")):
        out[f"zipf-{label}"] = Corpus(
            f"zipf-{label}", f"{size:,} generated documents, Zipf vocabulary",
            (lambda n=size: zipf.documents(n, make_document)), lambda: True,
            4 if size < 100_000 else 8)
    # An index of many small segments, as a writer that commits often leaves
    # it: opening and searching it hand over many small reads one after
    # another, so it is also timed on one CPU.
    out["zipf-400seg"] = Corpus(
        "zipf-400seg", "16,000 generated documents in 400 segments of 40",
        lambda: zipf.documents(16_000, make_document), lambda: True, 400, (1,))
    return out


# --- the corpus file ----------------------------------------------------------

def write_corpus_file(path: str, docs: Iterable[Document]) -> int:
    """Write the documents to `path` (atomically); returns their number."""
    tmp = path + ".tmp"
    n = 0
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        for d in docs:
            f.write(f"{d.title}\t{d.body}\t{d.words}\n")
            n += 1
    os.replace(tmp, path)
    return n


def read_corpus_file(path: str) -> Iterator[Document]:
    with open(path, encoding="utf-8", newline="\n") as f:
        for line in f:
            title, body, ws = line.rstrip("\n").split("\t")
            yield Document(title, body, ws)


def line_offsets(path: str, cuts: list[int]) -> list[int]:
    """Byte offsets of the given line numbers (ascending) in a corpus file."""
    want = iter(cuts)
    target = next(want, None)
    offsets = []
    pos = 0
    with open(path, "rb") as f:
        for i, line in enumerate(f):
            while target is not None and target == i:
                offsets.append(pos)
                target = next(want, None)
            pos += len(line)
    while target is not None:
        offsets.append(pos)
        target = next(want, None)
    return offsets


def read_corpus_range(path: str, offset: int, count: int) -> list[Document]:
    """`count` documents starting at byte `offset` of a corpus file."""
    out = []
    with open(path, "rb") as f:
        f.seek(offset)
        for _ in range(count):
            title, body, ws = f.readline().decode("utf-8").rstrip("\n").split("\t")
            out.append(Document(title, body, ws))
    return out
