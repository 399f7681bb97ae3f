"""Bytes of a built file, with where its parts ended up."""


class FileBytes(bytes):
    """A bytes object that also carries `layout`, a dict of offsets and parts.
    Slicing or editing gives plain bytes."""

    def __new__(cls, data: bytes, layout: dict):
        obj = super().__new__(cls, data)
        obj.layout = layout
        return obj
