"""Unsigned LEB128 integers: seven bits per byte, lowest group first."""

U64_MAX = (1 << 64) - 1
_ONE_BYTE = [bytes([b]) for b in range(0x80)]


def encode_vint(value: int) -> bytes:
    """Encode an unsigned 64-bit value as a vint of 1 to 10 bytes."""
    if 0 <= value < 0x80:
        return _ONE_BYTE[value]
    if not 0 <= value <= U64_MAX:
        raise ValueError(f"vint value out of the unsigned 64-bit range: {value}")
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)
