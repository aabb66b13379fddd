#!/usr/bin/python3
"""scikit-learn fit times for the shapes and settings bench_ml uses, for a side-by-side look.

Run with Debian's /usr/bin/python3 and OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 for a fair,
single-threaded comparison. Prints the same figure names as bench_ml.

Stopping tolerance of the logistic regression: ours (src/training/candidate_estimators.cpp,
src/ml/logistic_regression.cpp) minimises the penalised log loss divided by the total sample
weight and stops when the Euclidean norm of that gradient falls to 1e-4. scikit-learn 1.2's lbfgs
minimises the same loss without the division and stops when the largest projected gradient
component falls to `tol` (or when SciPy's relative-decrease test, ftol 2.2e-9, fires first;
ours has no such test). Multiplying 1e-4 by the total sample weight (the row count under
balanced class weights) puts both tests on the same gradient scale; ours, on the norm, is then
at least as strict. logistic_fit_iterations shows how far each solver went.
"""
import os
import time
import warnings

import numpy as np
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis
from sklearn.ensemble import RandomForestClassifier
from sklearn.exceptions import ConvergenceWarning
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.neural_network import MLPClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

warnings.filterwarnings("ignore", category=ConvergenceWarning)
rng = np.random.default_rng(2024)
rows, cols = 600, 756
shared = rng.normal(size=(rows, 8))
y = (rng.random(rows) < 0.35).astype(int)
x = rng.normal(size=(rows, cols)) + 0.5 * shared[:, np.arange(cols) % 8] + np.where(np.arange(cols) % 9 == 0, 0.4, 0.0) * y[:, None]
x[rng.random(x.shape) < 0.01] = np.nan

LOGISTIC_TOLERANCE = 1e-4  # our gradient-norm tolerance on the weight-normalised objective
TOTAL_SAMPLE_WEIGHT = rows  # balanced class weights sum to the row count

candidates = [
    ("logistic_fit_ms", lambda: LogisticRegression(C=0.1, max_iter=800, class_weight="balanced", random_state=42,
                                                   tol=LOGISTIC_TOLERANCE * TOTAL_SAMPLE_WEIGHT), 7),
    ("lda_fit_ms", lambda: LinearDiscriminantAnalysis(solver="lsqr", shrinkage="auto"), 7),
    ("forest_fit_ms", lambda: RandomForestClassifier(n_estimators=80, max_depth=5, min_samples_leaf=3,
                                                     class_weight="balanced", n_jobs=1, random_state=42), 7),
    ("mlp_fit_ms", lambda: MLPClassifier(hidden_layer_sizes=(24,), alpha=0.1, max_iter=350, random_state=42), 3),
]
logistic_iterations = None
for name, make, repeats in candidates:
    samples = []
    for i in range(repeats + 1):
        pipeline = make_pipeline(SimpleImputer(strategy="median", keep_empty_features=True), StandardScaler(), make())
        start = time.perf_counter()
        pipeline.fit(x, y)
        if i > 0:  # the first fit is a warm-up
            samples.append((time.perf_counter() - start) * 1000.0)
    if name == "logistic_fit_ms":
        logistic_iterations = int(pipeline[-1].n_iter_[0])
    print(f"{name}: {np.median(samples):.1f} ms")
print(f"logistic_fit_iterations: {logistic_iterations} iterations")
print(f"cores: {os.cpu_count()}")
