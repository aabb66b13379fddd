#!/usr/bin/python3
"""scikit-learn fit times for the shapes and settings bench_ml uses, for a side-by-side look.

Run with Debian's /usr/bin/python3 and OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 for a fair,
single-threaded comparison. Prints the same figure names as bench_ml.
"""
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

candidates = [
    ("logistic_fit_ms", lambda: LogisticRegression(C=0.1, max_iter=800, class_weight="balanced", random_state=42), 7),
    ("lda_fit_ms", lambda: LinearDiscriminantAnalysis(solver="lsqr", shrinkage="auto"), 7),
    ("forest_fit_ms", lambda: RandomForestClassifier(n_estimators=80, max_depth=5, min_samples_leaf=3,
                                                     class_weight="balanced", n_jobs=1, random_state=42), 7),
    ("mlp_fit_ms", lambda: MLPClassifier(hidden_layer_sizes=(24,), alpha=0.1, max_iter=350, random_state=42), 3),
]
for name, make, repeats in candidates:
    samples = []
    for i in range(repeats + 1):
        pipeline = make_pipeline(SimpleImputer(strategy="median", keep_empty_features=True), StandardScaler(), make())
        start = time.perf_counter()
        pipeline.fit(x, y)
        if i > 0:  # the first fit is a warm-up
            samples.append((time.perf_counter() - start) * 1000.0)
    print(f"{name}: {np.median(samples):.1f} ms")
print("cores: 2")
