#!/usr/bin/python3
"""Writes the NPY/NPZ fixtures that the core tests read back (run with Debian's numpy)."""
import numpy as np

np.save("float32_2x3.npy", np.array([[1.5, -2.25, 3.0], [np.nan, np.inf, -0.0]], dtype="<f4"))
np.save("float64_scalar.npy", np.array(3.141592653589793, dtype="<f8"))
np.save("int16_vector.npy", np.array([-32768, 0, 32767], dtype="<i2"))
np.save("int64_2x2.npy", np.array([[1, -2], [2**40, -(2**40)]], dtype="<i8"))
np.save("uint8_empty.npy", np.zeros((0, 4), dtype="|u1"))
np.save("bool_vector.npy", np.array([True, False, True], dtype="|b1"))
np.save("int32_vector.npy", np.arange(5, dtype="<i4"))
# Format 2.0 and 3.0 headers.
with open("float32_v2.npy", "wb") as f:
    np.lib.format.write_array(f, np.array([1.0, 2.0], dtype="<f4"), version=(2, 0))
with open("float32_v3.npy", "wb") as f:
    np.lib.format.write_array(f, np.array([4.0, 5.0], dtype="<f4"), version=(3, 0))
np.save("object.npy", np.array(["a", 1], dtype=object), allow_pickle=True)
np.save("big_endian.npy", np.array([1.0, 2.0], dtype=">f8"))
np.save("fortran.npy", np.asfortranarray(np.arange(6, dtype="<f8").reshape(2, 3)))
np.savez("stored.npz", times=np.array([0.0, 0.5, 1.0]), series=np.arange(6, dtype="<f4").reshape(3, 2))
np.savez_compressed("deflated.npz", times=np.array([0.0, 0.5, 1.0]), series=np.arange(6, dtype="<f4").reshape(3, 2))
