#!/usr/bin/python3
"""Reads arrays written by Tavrin and prints them as JSON, so a test can compare numpy's view."""
import json
import sys

import numpy as np

out = {}
for path in sys.argv[1:]:
    if path.endswith(".npz"):
        with np.load(path) as archive:
            for name in archive.files:
                a = archive[name]
                out[path + ":" + name] = {"dtype": a.dtype.str, "shape": list(a.shape), "values": a.ravel().tolist()}
    else:
        a = np.load(path)
        out[path] = {"dtype": a.dtype.str, "shape": list(a.shape), "values": np.ravel(a).tolist()}
print(json.dumps(out))
