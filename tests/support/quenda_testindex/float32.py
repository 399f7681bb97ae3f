"""Single-precision arithmetic emulated with Python floats.

Every + - * / of two float32 values is done in double and rounded once to
float32, which is exact for these four operations. The logarithm comes from
libm's logf, the same routine a C++ std::log(float) calls.
"""

import ctypes
import math
import struct

_F32 = struct.Struct("<f")
_libm = ctypes.CDLL("libm.so.6")
_libm.logf.restype = ctypes.c_float
_libm.logf.argtypes = [ctypes.c_float]


def f32(x: float) -> float:
    """Round a double to the nearest float32 (ties to even); overflow gives infinity."""
    try:
        return _F32.unpack(_F32.pack(x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def f32_from_int(n: int) -> float:
    """Convert an integer to float32 with one rounding, as a C cast does."""
    if -(1 << 53) <= n <= (1 << 53):
        return f32(float(n))
    magnitude = abs(n)
    shift = magnitude.bit_length() - 24
    q, r = divmod(magnitude, 1 << shift)
    half = 1 << (shift - 1)
    if r > half or (r == half and q & 1):
        q += 1
    return f32(math.copysign(float(q << shift), n))


def add(a: float, b: float) -> float:
    return f32(a + b)


def sub(a: float, b: float) -> float:
    return f32(a - b)


def mul(a: float, b: float) -> float:
    return f32(a * b)


def div(a: float, b: float) -> float:
    if b == 0.0:
        if a == 0.0 or math.isnan(a) or math.isnan(b):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f32(a / b)


def logf(x: float) -> float:
    return _libm.logf(x)
