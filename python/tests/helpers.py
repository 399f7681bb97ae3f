"""Small helpers shared by the Python tests: scratch index directories, the
sample index that reads files, the hang guard of child interpreters."""

import json
import os
import tempfile
import unittest

from quenda_testindex import SAMPLE_SCHEMA, IndexWriter, SegmentOptions, sample_documents

# How long a child interpreter may take before a test calls it hung. A hang
# guard only: on a machine busy with other work (sanitizer builds, every CPU
# taken) a child that needs a second alone can need many times that.
CHILD_TIMEOUT = 600


def write_sample(path):
    """The sample index in three segments, with every posting list in ".post"
    and small store blocks, so searches and fetches read files."""
    writer = IndexWriter(path, SAMPLE_SCHEMA,
                         options=SegmentOptions(inline_postings=False, store_block_docs=3))
    docs = sample_documents()
    for start, size in ((0, 12), (12, 10), (22, 8)):
        writer.add_segment(docs[start:start + size])
    writer.write_segments()
    return writer

SIMPLE_SCHEMA = {
    "fields": [
        {"name": "title", "field_type": "text", "indexed": True, "stored": True},
        {"name": "year", "field_type": "u64", "indexed": True, "stored": True},
        {"name": "body", "field_type": "text", "indexed": False, "stored": True},
    ],
    "name_to_field": {"title": 0, "year": 1, "body": 2},
}


class IndexDirTestCase(unittest.TestCase):
    """Gives each test a fresh directory, removed afterwards."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quenda-py-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(os.path.join(self.dir, name), mode) as f:
            f.write(content)

    def write_schema(self, schema=None):
        self.write("schema.json", json.dumps(SIMPLE_SCHEMA if schema is None else schema))

    def remove(self, name):
        os.remove(os.path.join(self.dir, name))
