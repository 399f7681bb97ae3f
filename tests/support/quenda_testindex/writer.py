"""Writing an index directory: "schema.json", segments, "segments.json"."""

from __future__ import annotations

import dataclasses
import json
import os
from typing import Iterable, Mapping, Sequence

from .schema import Schema, write_raw_schema, write_schema
from .segment import Segment, SegmentOptions, build_segment
from .segment_id import EXTENSIONS, parse_segment_id


class IndexWriter:
    """Writes an index into `path` (created if missing) one segment at a time.

    "schema.json" is written at once from `schema` in `schema_form` ("object"
    or "array"), or as the text `raw_schema` when given; `schema` still
    drives indexing. "segments.json" is written only by write_segments().
    """

    def __init__(self, path, schema: Schema, *, schema_form: str = "object",
                 raw_schema: str | bytes | None = None, analyzer=None,
                 options: SegmentOptions | None = None):
        self.path = os.fspath(path)
        self.schema = schema
        self.analyzer = analyzer
        self.options = options or SegmentOptions()
        self.segments: list[Segment] = []
        self.segments_text: str | bytes | None = None
        os.makedirs(self.path, exist_ok=True)
        if raw_schema is not None:
            write_raw_schema(self.path, raw_schema)
        else:
            write_schema(self.path, schema, schema_form)

    def next_segment_id(self) -> int:
        """1 for the first segment, then one above the largest id so far."""
        return max((s.segment_id for s in self.segments), default=0) + 1

    def build_segment(self, docs: Iterable, *, segment_id: int | None = None,
                      options: SegmentOptions | None = None, **option_changes) -> Segment:
        """Build a segment without writing it; keywords change single SegmentOptions fields."""
        opts = dataclasses.replace(options or self.options, **option_changes)
        sid = self.next_segment_id() if segment_id is None else segment_id
        return build_segment(self.schema, docs, sid, analyzer=self.analyzer, options=opts)

    def add_segment(self, docs: Iterable, *, segment_id: int | None = None,
                    options: SegmentOptions | None = None, **option_changes) -> Segment:
        """Build a segment from `docs` and write its files; it is listed by the next write_segments()."""
        return self.add_built(self.build_segment(docs, segment_id=segment_id, options=options,
                                                 **option_changes))

    def add_built(self, segment: Segment) -> Segment:
        """Write a built (possibly edited) segment's files and add it to the writer's list."""
        for ext in EXTENSIONS:
            self.write_file(segment, ext, segment.files.get(ext))
        self.segments.append(segment)
        return segment

    def write_file(self, segment: Segment, ext: str, data: bytes | None) -> None:
        """Overwrite one file of a segment (None: delete it). Recorded values are not changed."""
        name = os.path.join(self.path, segment.file_name(ext))
        if data is None:
            if os.path.exists(name):
                os.remove(name)
            return
        with open(name, "wb") as f:
            f.write(data)

    def write_segments(self, ids: Sequence[str | int | Segment] | None = None, *,
                       raw: str | bytes | None = None) -> None:
        """Write "segments.json": by default every added segment in order, as 32
        lowercase hex digits. `ids` lists the entries instead: a str is written as
        given (any case, "+", leading zeros, repeats, non-hex), an int or a
        Segment as 32 hex digits. `raw` writes that text verbatim."""
        if raw is not None:
            text = raw
        else:
            entries = self.segments if ids is None else ids
            text = json.dumps([_entry_text(e) for e in entries], ensure_ascii=False)
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        with open(os.path.join(self.path, "segments.json"), "wb") as f:
            f.write(data)
        self.segments_text = text

    def remove_segments_file(self) -> None:
        name = os.path.join(self.path, "segments.json")
        if os.path.exists(name):
            os.remove(name)
        self.segments_text = None

    def listed_segments(self) -> list[Segment]:
        """The segments that "segments.json" names, in its order, as a reader opens them."""
        if self.segments_text is None:
            return []
        entries = json.loads(self.segments_text)
        by_id = {s.segment_id: s for s in self.segments}
        listed = []
        for entry in entries:
            sid = parse_segment_id(entry)
            if sid is None or sid not in by_id:
                raise LookupError(f"segments.json entry {entry!r} names no segment of this writer")
            listed.append(by_id[sid])
        return listed

    def model(self):
        """The reference model of the index as it is now on disk."""
        from .model import IndexModel
        return IndexModel(self.schema, self.listed_segments())


def _entry_text(entry) -> str:
    if isinstance(entry, Segment):
        entry = entry.segment_id
    if isinstance(entry, int):
        return f"{entry:032x}"
    return entry
