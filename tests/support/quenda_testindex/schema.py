"""Index schema description and its "schema.json" text, in object or array form."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass, field as dc_field
from typing import Mapping

FIELD_TYPES = ("text", "u64", "i64", "f64", "bytes", "sparse_vector")
ROUTING_MODES = ("exclusive", "additional")


def _dump(value) -> str:
    return json.dumps(value, ensure_ascii=False)


@dataclass(frozen=True)
class SparseVectorConfig:
    index_size: str = "U32"                 # "U16" or "U32"
    weight_quantization: str = "Float32"    # "Float32", "Float16", "UInt8", "UInt4"

    def to_json(self, form: str) -> str:
        if form == "array":
            return f"[{_dump(self.index_size)},{_dump(self.weight_quantization)}]"
        return (f'{{"index_size":{_dump(self.index_size)},'
                f'"weight_quantization":{_dump(self.weight_quantization)}}}')


@dataclass(frozen=True)
class QueryRouter:
    pattern: str
    substitution: str
    target_field: str
    mode: str | None = "additional"         # None leaves the key out

    def to_json(self, form: str) -> str:
        values = [self.pattern, self.substitution, self.target_field]
        if form == "array":
            if self.mode is not None:
                values.append(self.mode)
            return _dump(values)
        keys = ["pattern", "substitution", "target_field"]
        if self.mode is not None:
            keys.append("mode")
        return "{" + ",".join(f"{_dump(k)}:{_dump(v)}" for k, v in zip(keys, values)) + "}"


@dataclass(frozen=True)
class FieldSpec:
    """One field. `indexed` None means: indexed when the type is "text"."""
    name: str
    field_type: str = "text"
    indexed: bool | None = None
    stored: bool = True
    tokenizer: str | None = None
    multi: bool = False
    sparse_vector_config: SparseVectorConfig | None = None

    def __post_init__(self):
        if self.field_type not in FIELD_TYPES:
            raise ValueError(f"unknown field type {self.field_type!r}")
        if self.indexed is None:
            object.__setattr__(self, "indexed", self.field_type == "text")

    def to_json(self, form: str) -> str:
        svc = "null" if self.sparse_vector_config is None else self.sparse_vector_config.to_json(form)
        values = [_dump(self.name), _dump(self.field_type), _dump(self.indexed), _dump(self.stored),
                  _dump(self.tokenizer), _dump(self.multi), svc]
        if form == "array":
            return "[" + ",".join(values) + "]"
        keys = ("name", "field_type", "indexed", "stored", "tokenizer", "multi", "sparse_vector_config")
        return "{" + ",".join(f'"{k}":{v}' for k, v in zip(keys, values)) + "}"


@dataclass(frozen=True)
class Schema:
    """Fields in id order, plus the optional tables of "schema.json".

    `name_to_field` None maps each field's name to its position; given as
    (name, id) pairs it is written as stated, repeated names included.
    `default_fields` / `query_routers` None leave the key out.
    """
    fields: tuple[FieldSpec, ...]
    default_fields: tuple[int, ...] | None = None
    query_routers: tuple[QueryRouter, ...] | None = None
    name_to_field: tuple[tuple[str, int], ...] | None = None
    _positions: dict = dc_field(default=None, init=False, repr=False, compare=False)

    def __post_init__(self):
        object.__setattr__(self, "fields", tuple(self.fields))
        if self.default_fields is not None:
            object.__setattr__(self, "default_fields", tuple(self.default_fields))
        if self.query_routers is not None:
            object.__setattr__(self, "query_routers", tuple(self.query_routers))
        if self.name_to_field is not None:
            pairs = self.name_to_field.items() if isinstance(self.name_to_field, Mapping) else self.name_to_field
            object.__setattr__(self, "name_to_field", tuple((n, int(i)) for n, i in pairs))
        positions = {}
        for i, spec in enumerate(self.fields):
            positions.setdefault(spec.name, i)
        object.__setattr__(self, "_positions", positions)

    def name_pairs(self) -> tuple[tuple[str, int], ...]:
        """The "name_to_field" table as written."""
        if self.name_to_field is not None:
            return self.name_to_field
        return tuple((spec.name, i) for i, spec in enumerate(self.fields))

    def get_field(self, name: str) -> int | None:
        """The id a reader finds for `name` in "name_to_field" (a later pair wins)."""
        found = None
        for n, i in self.name_pairs():
            if n == name:
                found = i
        return found

    def position(self, name: str) -> int:
        """Position of the first field of that name in the field list."""
        try:
            return self._positions[name]
        except KeyError:
            raise KeyError(f"no field named {name!r} in the schema") from None

    def field_names(self) -> list[str]:
        return [spec.name for spec in self.fields]

    def to_json(self, form: str = "object") -> str:
        """The "schema.json" text; form is "object" or "array"."""
        if form not in ("object", "array"):
            raise ValueError(f"unknown form {form!r}")
        fields = "[" + ",".join(spec.to_json(form) for spec in self.fields) + "]"
        names = "{" + ",".join(f"{_dump(n)}:{i}" for n, i in self.name_pairs()) + "}"
        defaults = None if self.default_fields is None else _dump(list(self.default_fields))
        routers = None if self.query_routers is None else (
            "[" + ",".join(r.to_json(form) for r in self.query_routers) + "]")
        if form == "array":
            values = [fields, names]
            if defaults is not None or routers is not None:
                values.append(defaults if defaults is not None else "[]")
            if routers is not None:
                values.append(routers)
            return "[" + ",".join(values) + "]"
        parts = [f'"fields":{fields}', f'"name_to_field":{names}']
        if defaults is not None:
            parts.append(f'"default_fields":{defaults}')
        if routers is not None:
            parts.append(f'"query_routers":{routers}')
        return "{" + ",".join(parts) + "}"


def write_schema(directory, value: Schema, form: str = "object") -> None:
    """Write `value` as "schema.json" in `directory`."""
    write_raw_schema(directory, value.to_json(form))


def write_raw_schema(directory, text: str | bytes) -> None:
    """Write any text (or bytes) as "schema.json" in `directory`."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    with open(os.path.join(directory, "schema.json"), "wb") as f:
        f.write(data)
