"""Small helpers shared by the Python tests: scratch index directories."""

import json
import os
import tempfile
import unittest

# How long a child interpreter may take before a test calls it hung. A hang
# guard only: on a machine busy with other work (sanitizer builds, every CPU
# taken) a child that needs a second alone can need many times that.
CHILD_TIMEOUT = 600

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
