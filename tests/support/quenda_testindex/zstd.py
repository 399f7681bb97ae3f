"""Zstandard through the system's libzstd (package libzstd1), via ctypes.

Any byte string serves as a dictionary: bytes without the dictionary magic
are loaded as raw content by both the compressor and the decompressor.
"""

import ctypes

_lib = ctypes.CDLL("libzstd.so.1")

_lib.ZSTD_compressBound.restype = ctypes.c_size_t
_lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
_lib.ZSTD_isError.restype = ctypes.c_uint
_lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
_lib.ZSTD_getErrorName.restype = ctypes.c_char_p
_lib.ZSTD_getErrorName.argtypes = [ctypes.c_size_t]
_lib.ZSTD_createCCtx.restype = ctypes.c_void_p
_lib.ZSTD_freeCCtx.argtypes = [ctypes.c_void_p]
_lib.ZSTD_compressCCtx.restype = ctypes.c_size_t
_lib.ZSTD_compressCCtx.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                   ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
_lib.ZSTD_compress_usingDict.restype = ctypes.c_size_t
_lib.ZSTD_compress_usingDict.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int]
_lib.ZSTD_createDCtx.restype = ctypes.c_void_p
_lib.ZSTD_freeDCtx.argtypes = [ctypes.c_void_p]
_lib.ZSTD_findDecompressedSize.restype = ctypes.c_ulonglong
_lib.ZSTD_findDecompressedSize.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
_lib.ZSTD_decompress_usingDict.restype = ctypes.c_size_t
_lib.ZSTD_decompress_usingDict.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.c_char_p, ctypes.c_size_t,
                                           ctypes.c_char_p, ctypes.c_size_t]
_lib.ZDICT_trainFromBuffer.restype = ctypes.c_size_t
_lib.ZDICT_trainFromBuffer.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                       ctypes.POINTER(ctypes.c_size_t), ctypes.c_uint]
_lib.ZDICT_isError.restype = ctypes.c_uint
_lib.ZDICT_isError.argtypes = [ctypes.c_size_t]
_lib.ZDICT_getErrorName.restype = ctypes.c_char_p
_lib.ZDICT_getErrorName.argtypes = [ctypes.c_size_t]

DEFAULT_LEVEL = 3


class ZstdError(RuntimeError):
    pass


def _check(code: int) -> int:
    if _lib.ZSTD_isError(code):
        raise ZstdError(_lib.ZSTD_getErrorName(code).decode())
    return code


def compress(data: bytes, level: int = DEFAULT_LEVEL, dictionary: bytes | None = None) -> bytes:
    """One zstd frame holding `data`, compressed with `dictionary` when given."""
    data = bytes(data)
    capacity = _lib.ZSTD_compressBound(len(data))
    out = ctypes.create_string_buffer(capacity)
    cctx = _lib.ZSTD_createCCtx()
    if not cctx:
        raise ZstdError("cannot create a compression context")
    try:
        if dictionary is None:
            n = _lib.ZSTD_compressCCtx(cctx, out, capacity, data, len(data), level)
        else:
            dictionary = bytes(dictionary)
            n = _lib.ZSTD_compress_usingDict(cctx, out, capacity, data, len(data),
                                             dictionary, len(dictionary), level)
        return out.raw[:_check(n)]
    finally:
        _lib.ZSTD_freeCCtx(cctx)


def decompress(data: bytes, dictionary: bytes | None = None) -> bytes:
    """Decode one or more complete frames that record their content size."""
    data = bytes(data)
    size = _lib.ZSTD_findDecompressedSize(data, len(data))
    if size >= (1 << 64) - 2:
        raise ZstdError("frame content size unknown or frames malformed")
    out = ctypes.create_string_buffer(max(size, 1))
    dctx = _lib.ZSTD_createDCtx()
    if not dctx:
        raise ZstdError("cannot create a decompression context")
    try:
        dictionary = b"" if dictionary is None else bytes(dictionary)
        n = _lib.ZSTD_decompress_usingDict(dctx, out, max(size, 1), data, len(data),
                                           dictionary or None, len(dictionary))
        return out.raw[:_check(n)]
    finally:
        _lib.ZSTD_freeDCtx(dctx)


def train_dictionary(samples: list[bytes], capacity: int = 16384) -> bytes:
    """A trained dictionary of at most `capacity` bytes; zstd wants many samples."""
    joined = b"".join(samples)
    sizes = (ctypes.c_size_t * len(samples))(*[len(s) for s in samples])
    out = ctypes.create_string_buffer(capacity)
    n = _lib.ZDICT_trainFromBuffer(out, capacity, joined, sizes, len(samples))
    if _lib.ZDICT_isError(n):
        raise ZstdError(_lib.ZDICT_getErrorName(n).decode())
    return out.raw[:n]
