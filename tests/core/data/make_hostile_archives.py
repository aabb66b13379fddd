#!/usr/bin/python3
"""Writes archives whose headers claim far more than they hold (run in this folder).

bomb.npz: one deflated member "times.npy" that holds only an NPY header, while the archive's
directory claims 4 GiB for it and the header claims an array of 4 GiB. A reader that allocates
what the headers claim zero-fills 4 GiB before noticing the data is missing.
"""
import struct
import zipfile


def npy_header(descr, shape):
    text = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, shape)
    text += " " * ((64 - (10 + len(text) + 1) % 64) % 64) + "\n"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(text)) + text.encode("ascii")


def claim_size(path, claimed):
    """Rewrites the uncompressed size in the local header and the central directory."""
    data = bytearray(open(path, "rb").read())
    local = data.find(b"PK\x03\x04")
    struct.pack_into("<I", data, local + 22, claimed)
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 24, claimed)
    open(path, "wb").write(bytes(data))


member = npy_header("<f8", "(536870911,)")  # 4 GiB - 8 bytes of doubles
info = zipfile.ZipInfo("times.npy", date_time=(2024, 1, 1, 0, 0, 0))
info.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile("bomb.npz", "w") as archive:
    archive.writestr(info, member, compresslevel=9)
claim_size("bomb.npz", 0xFFFFFFFE)
