"""Reads a Tavrin trial table back as a researcher would, with the csv module and with pandas.

usage: read_trial_table.py TABLE EXPECTED_ROWS EXPECTED_SESSIONS
Exits non-zero with a sentence on the first check that fails; prints the figures it read.
"""
import csv
import sys

import pandas as pd

CELL_LIMIT = 32767


def fail(message):
    print("trial table check failed: " + message)
    sys.exit(1)


def main():
    path, expected_rows, expected_sessions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    separator = "\t" if path.lower().endswith(".tsv") else ","

    with open(path, encoding="utf-8-sig", newline="") as handle:
        rows = list(csv.reader(handle, delimiter=separator))
    header, body = rows[0], rows[1:]
    if len(body) != expected_rows:
        fail(f"csv read {len(body)} rows, expected {expected_rows}")
    if any(len(row) != len(header) for row in body):
        fail("a row has another number of cells than the header")
    if any(row == header for row in body):
        fail("the header appears again inside the table")
    longest = max(len(cell) for row in rows for cell in row)
    if longest > CELL_LIMIT:
        fail(f"a cell holds {longest} characters")

    ns_columns = [name for name in header if name.endswith("_ns")]
    frame = pd.read_csv(path, sep=separator, dtype={name: "Int64" for name in ns_columns})
    if len(frame) != expected_rows:
        fail(f"pandas read {len(frame)} rows")
    if frame["session_id"].nunique() != expected_sessions:
        fail(f"{frame['session_id'].nunique()} sessions in the table")
    expected_types = {"trial_index": "int64", "attempt_index": "int64", "accepted": "bool",
                      "entropy_after": "float64", "session_id": "object", "simulated": "bool"}
    for name, dtype in expected_types.items():
        if str(frame[name].dtype) != dtype:
            fail(f"{name} reads as {frame[name].dtype}, expected {dtype}")

    checked = 0
    for name in ns_columns:
        if name == "clock_offset_ns":
            continue
        utc = name[: -len("_ns")] + "_utc"
        both = frame[name].notna() & frame[utc].notna()
        wall_ms = (frame.loc[both, name] + frame.loc[both, "clock_offset_ns"]) // 1_000_000
        parsed_ms = pd.to_datetime(frame.loc[both, utc], utc=True).astype("int64") // 1_000_000
        if not (wall_ms.astype("int64").to_numpy() == parsed_ms.to_numpy()).all():
            fail(f"{utc} is not {name} plus the recorded clock offset")
        checked += int(both.sum())
    print(f"rows={len(frame)} sessions={frame['session_id'].nunique()} columns={len(header)} "
          f"max_cell={longest} wall_clock_checked={checked}")


main()
