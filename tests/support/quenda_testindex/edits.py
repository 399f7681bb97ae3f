"""Damage built bytes on purpose: cut, flip, overwrite."""


def truncate(data: bytes, length: int) -> bytes:
    """The first `length` bytes (a negative length counts from the end)."""
    return bytes(data[:length])


def flip(data: bytes, offset: int, mask: int = 0xFF) -> bytes:
    """`data` with the byte at `offset` XORed with `mask` (negative offsets from the end)."""
    out = bytearray(data)
    out[offset] ^= mask
    return bytes(out)


def patch(data: bytes, offset: int, new: bytes) -> bytes:
    """`data` with `new` written at `offset` (negative from the end); may grow it."""
    out = bytearray(data)
    if offset < 0:
        offset += len(out)
    if not 0 <= offset <= len(out):
        raise IndexError("patch offset outside the data")
    out[offset:offset + len(new)] = new
    return bytes(out)
