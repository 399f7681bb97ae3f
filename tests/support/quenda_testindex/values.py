"""Typed field values and the stored-document JSON that the store holds.

Object form:  {"field_values":[[0,{"text":"hello"}],[2,{"u64":7}]]}
Array form:   [[[0,{"text":"hello"}],[2,{"u64":7}]]]
A sparse vector payload follows the document's form:
{"indices":[1,5],"values":[0.5,2.0]} or [[1,5],[0.5,2.0]].
"""

from __future__ import annotations

import json
import math
from typing import NamedTuple

from .float32 import f32

U64_MAX = (1 << 64) - 1
I64_MIN, I64_MAX = -(1 << 63), (1 << 63) - 1
U32_MAX = (1 << 32) - 1


class Value(NamedTuple):
    """A field value with its kind, one of the six field type names."""
    kind: str
    payload: object

    @staticmethod
    def text(s: str) -> "Value":
        if not isinstance(s, str):
            raise TypeError(f"text value must be str, not {type(s).__name__}")
        return Value("text", s)

    @staticmethod
    def u64(n: int) -> "Value":
        if isinstance(n, bool) or not isinstance(n, int) or not 0 <= n <= U64_MAX:
            raise ValueError(f"u64 value out of range: {n!r}")
        return Value("u64", n)

    @staticmethod
    def i64(n: int) -> "Value":
        if isinstance(n, bool) or not isinstance(n, int) or not I64_MIN <= n <= I64_MAX:
            raise ValueError(f"i64 value out of range: {n!r}")
        return Value("i64", n)

    @staticmethod
    def f64(x: float) -> "Value":
        if isinstance(x, bool) or not isinstance(x, (int, float)):
            raise TypeError(f"f64 value must be a number, not {type(x).__name__}")
        x = float(x)
        if not math.isfinite(x):
            raise ValueError("f64 value must be finite: JSON has no NaN or infinity")
        return Value("f64", x)

    @staticmethod
    def bytes(b) -> "Value":
        return Value("bytes", builtins_bytes(b))

    @staticmethod
    def sparse_vector(indices, values) -> "Value":
        idx = tuple(int(i) for i in indices)
        if any(not 0 <= i <= U32_MAX for i in idx):
            raise ValueError("sparse vector indices must be unsigned 32-bit")
        vals = tuple(float(v) for v in values)
        if any(not math.isfinite(v) for v in vals):
            raise ValueError("sparse vector values must be finite: JSON has no NaN or infinity")
        return Value("sparse_vector", (idx, vals))

    def to_python(self):
        """What a reader hands back for this value: sparse weights become float32."""
        if self.kind == "sparse_vector":
            idx, vals = self.payload
            return {"indices": list(idx), "values": [f32(v) for v in vals]}
        return self.payload


builtins_bytes = bytes


def coerce(kind: str, value) -> Value:
    """A plain Python value (or a Value, kept as it is) typed as `kind`."""
    if isinstance(value, Value):
        return value
    if kind == "text":
        return Value.text(value)
    if kind == "u64":
        return Value.u64(value)
    if kind == "i64":
        return Value.i64(value)
    if kind == "f64":
        return Value.f64(value)
    if kind == "bytes":
        if not isinstance(value, (builtins_bytes, bytearray, memoryview)):
            raise TypeError(f"bytes value must be bytes, not {type(value).__name__}")
        return Value.bytes(value)
    if kind == "sparse_vector":
        if isinstance(value, dict):
            return Value.sparse_vector(value["indices"], value["values"])
        indices, values = value
        return Value.sparse_vector(indices, values)
    raise ValueError(f"unknown field type {kind!r}")


def _weight_text(v: float) -> str:
    # The weight is rounded to float32 first, so the decimal read back is
    # unambiguous; a weight beyond the float32 range is written unrounded.
    r = f32(v)
    return repr(r if math.isfinite(r) else v)


def encode_payload(value: Value, form: str = "object") -> str:
    kind, p = value
    if kind == "text":
        body = json.dumps(p, ensure_ascii=False)
    elif kind in ("u64", "i64"):
        body = str(int(p))
    elif kind == "f64":
        body = repr(float(p))
    elif kind == "bytes":
        body = "[" + ",".join(str(b) for b in p) + "]"
    elif kind == "sparse_vector":
        idx, vals = p
        i_text = "[" + ",".join(str(i) for i in idx) + "]"
        v_text = "[" + ",".join(_weight_text(v) for v in vals) + "]"
        body = (f"[{i_text},{v_text}]" if form == "array"
                else f'{{"indices":{i_text},"values":{v_text}}}')
    else:
        raise ValueError(f"unknown value kind {kind!r}")
    return f'{{"{kind}":{body}}}'


def encode_document(pairs, form: str = "object") -> bytes:
    """Stored-document JSON (UTF-8) of (field id, Value) pairs, in pair order."""
    if form not in ("object", "array"):
        raise ValueError(f"unknown form {form!r}")
    items = ",".join(f"[{int(fid)},{encode_payload(v, form)}]" for fid, v in pairs)
    text = f"[[{items}]]" if form == "array" else f'{{"field_values":[{items}]}}'
    return text.encode("utf-8")
