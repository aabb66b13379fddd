"""Reference numbers for the personal semantic transform.

Written independently of the C++ code from the written description of the fit: the plain-cosine
error with NumPy, the fitted error with SciPy's L-BFGS-B. Word pairs come from the shipped pack;
one set of responses follows a planted diagonal metric, the other is plain cosine plus noise.
Run once with Debian's /usr/bin/python3 (numpy, scipy) after scripts/setup has built the pack:

    /usr/bin/python3 tests/semantics/data/personal_metric_reference.py
"""
import json
import os

import numpy as np
from scipy.optimize import minimize

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
WORDS, SESSIONS, PAIRS_PER_SESSION = 150, 4, 50
REGULARIZATION, NOISE = 0.05, 0.03


def weighted_cosine(a, b, z):
    w = np.exp(z)
    num = (a * b * w).sum(axis=1)
    length = np.sqrt((a * a * w).sum(axis=1) * (b * b * w).sum(axis=1))
    return np.clip(num / np.maximum(length, 1e-10), -1.0, 1.0)


def loss_and_gradient(z, a, b, r):
    w = np.exp(z)
    num = (a * b * w).sum(axis=1)
    na = (a * a * w).sum(axis=1)
    nb = (b * b * w).sum(axis=1)
    length = np.sqrt(na * nb)
    raw = num / length
    cos = np.clip(raw, -1.0, 1.0)
    gap = cos - r
    m, d = a.shape
    flat = np.abs(raw) > 1.0
    dcos = w * (a * b / length[:, None] - (raw / 2.0)[:, None] * (a * a / na[:, None] + b * b / nb[:, None]))
    dcos[flat] = 0.0
    grad = (2.0 / m) * (gap[:, None] * dcos).sum(axis=0) + 2.0 * REGULARIZATION * z / d
    return (gap ** 2).mean() + REGULARIZATION * (z ** 2).mean(), grad


def reference(vectors, pairs, responses, sessions):
    test = np.array([s == sessions[-1] for s in sessions])
    a, b = vectors[pairs[:, 0]].astype(np.float64), vectors[pairs[:, 1]].astype(np.float64)
    d = vectors.shape[1]
    baseline = ((weighted_cosine(a[test], b[test], np.zeros(d)) - responses[test]) ** 2).mean()
    result = minimize(loss_and_gradient, np.zeros(d), args=(a[~test], b[~test], responses[~test]), jac=True,
                      method="L-BFGS-B", bounds=[(-2.0, 2.0)] * d, options={"maxiter": 100})
    personal = ((weighted_cosine(a[test], b[test], result.x) - responses[test]) ** 2).mean()
    return {"responses": responses.tolist(), "baseline_mse": float(baseline), "scipy_personal_mse": float(personal),
            "scipy_success": bool(result.success), "scipy_iterations": int(result.nit)}


def main():
    with open(os.path.join(ROOT, "assets", "vocabulary.json"), encoding="utf-8") as handle:
        pack = json.load(handle)
    all_vectors = np.load(os.path.join(ROOT, "assets", pack["embeddings"]))
    rng = np.random.default_rng(20261215)
    rows = rng.choice(all_vectors.shape[0], size=WORDS, replace=False)
    words = [pack["entries"][int(i)]["word"] for i in rows]
    vectors = all_vectors[rows]
    d = vectors.shape[1]

    pairs = []
    while len(pairs) < SESSIONS * PAIRS_PER_SESSION:
        x, y = rng.integers(0, WORDS, size=2)
        if x != y:
            pairs.append((int(x), int(y)))
    pairs = np.array(pairs)
    sessions = [f"session-{1 + i // PAIRS_PER_SESSION}" for i in range(len(pairs))]
    a, b = vectors[pairs[:, 0]].astype(np.float64), vectors[pairs[:, 1]].astype(np.float64)

    planted = np.zeros(d)
    planted[: d // 3] = 1.5
    planted[d // 3: 2 * d // 3] = -1.0
    metric = weighted_cosine(a, b, planted) + rng.normal(0.0, NOISE, len(pairs))
    noise = weighted_cosine(a, b, np.zeros(d)) + rng.normal(0.0, NOISE, len(pairs))

    fixture = {
        "source": "rows of the shipped pack's semantic vectors, chosen with numpy seed 20261215",
        "regularization": REGULARIZATION,
        "words": words,
        "pairs": pairs.tolist(),
        "sessions": sessions,
        "planted_metric": reference(vectors, pairs, metric, sessions),
        "plain_cosine_noise": reference(vectors, pairs, noise, sessions),
    }
    with open(os.path.join(HERE, "personal_metric_reference.json"), "w", encoding="utf-8") as handle:
        json.dump(fixture, handle, indent=1)
        handle.write("\n")


if __name__ == "__main__":
    main()
