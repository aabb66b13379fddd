"""Reference numbers for the metrics tests, from Debian's scikit-learn and NumPy.

Run with /usr/bin/python3; writes metrics_reference.json beside this script.
"""
import json
import math
import pathlib

import numpy as np
from sklearn.metrics import (balanced_accuracy_score, brier_score_loss, confusion_matrix, f1_score, precision_score,
                             recall_score, roc_auc_score, roc_curve)

Z = 1.959963984540054


def wilson(successes, total):
    if total <= 0:
        return None
    p = successes / total
    denominator = 1 + Z * Z / total
    centre = (p + Z * Z / (2 * total)) / denominator
    radius = Z * math.sqrt(p * (1 - p) / total + Z * Z / (4 * total * total)) / denominator
    return [max(0.0, centre - radius), min(1.0, centre + radius)]


def calibration(labels, probabilities, bins=10):
    index = np.minimum((probabilities * bins).astype(int), bins - 1)
    points, error = [], 0.0
    for b in range(bins):
        mask = index == b
        if not mask.any():
            continue
        count = int(mask.sum())
        predicted = float(probabilities[mask].mean())
        observed = float(labels[mask].mean())
        error += count * abs(predicted - observed)
        points.append({"bin": b, "count": count, "predicted": predicted, "observed": observed,
                       "interval": wilson(int(labels[mask].sum()), count)})
    return error / max(1, len(labels)), points


def binary_case(labels, probabilities, threshold=0.5):
    y = np.asarray(labels, dtype=int)
    p = np.asarray(probabilities, dtype=float)
    predicted = (p >= threshold).astype(int)
    ece, points = calibration(y.astype(float), p)
    fpr, tpr, thresholds = roc_curve(y, p)
    prevalence = float(y.mean())
    return {
        "labels": labels, "probabilities": probabilities, "threshold": threshold,
        "accuracy": float((predicted == y).mean()),
        "accuracy_ci95": wilson(int((predicted == y).sum()), len(y)),
        "balanced_accuracy": float(balanced_accuracy_score(y, predicted)),
        "roc_auc": float(roc_auc_score(y, p)),
        "precision": float(precision_score(y, predicted, zero_division=0)),
        "recall": float(recall_score(y, predicted, zero_division=0)),
        "f1": float(f1_score(y, predicted, zero_division=0)),
        "confusion_matrix": confusion_matrix(y, predicted, labels=[0, 1]).tolist(),
        "brier_score": float(brier_score_loss(y, p)),
        "ece": ece, "calibration": points,
        "roc_curve": {"false_positive_rate": fpr.tolist(), "true_positive_rate": tpr.tolist(),
                      # The added (0, 0) start has an infinite threshold, written as null; this
                      # scikit-learn writes max + 1 there instead.
                      "thresholds": [None] + [float(t) for t in thresholds[1:]]},
        "prevalence": prevalence,
        "constant_prevalence_brier": float(((y - prevalence) ** 2).mean()),
    }


rng = np.random.default_rng(20240)
random_labels = rng.integers(0, 2, 40)
random_probabilities = np.clip(0.5 + 0.3 * (random_labels - 0.5) + rng.normal(0, 0.25, 40), 0, 1).round(2)
cases = [
    # Ties across classes, a probability of exactly 1.0 and one of exactly 0.1.
    binary_case([0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1], [0.1, 0.4, 0.35, 0.8, 0.4, 1.0, 0.7, 0.2, 0.4, 0.55, 0.9, 0.7]),
    binary_case([1, 0, 1, 0, 1, 1, 0, 0], [0.6, 0.6, 0.6, 0.3, 0.9, 0.2, 0.5, 0.05], threshold=0.55),
    binary_case(random_labels.tolist(), random_probabilities.tolist()),
]
wilson_cases = [[s, n, wilson(s, n)] for s, n in [(0, 10), (10, 10), (3, 10), (1, 3), (57, 200), (0.5, 2)]]
out = {"binary": cases, "wilson": wilson_cases}
path = pathlib.Path(__file__).with_name("metrics_reference.json")
path.write_text(json.dumps(out, indent=1) + "\n")
