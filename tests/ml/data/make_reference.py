#!/usr/bin/python3
"""Writes reference.json: small fixed data sets and scikit-learn's answers on them.

Run with Debian's /usr/bin/python3 (numpy + python3-sklearn). The C++ tests read the JSON only.
Data are rounded to 6 decimals before fitting, so both sides see exactly the stored numbers.
Convex models are fitted to a tight tolerance: the test compares optima, not stopping points.
"""
import json
import os
import warnings

import numpy as np
import sklearn
import sklearn.exceptions
from sklearn.covariance import ledoit_wolf
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import balanced_accuracy_score, roc_auc_score
from sklearn.neural_network import MLPClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

rng = np.random.default_rng(20240611)
# The network hits its epoch cap on purpose (the same cap as in production).
warnings.filterwarnings("ignore", category=sklearn.exceptions.ConvergenceWarning)


def rounded(a):
    return np.round(np.asarray(a, dtype=np.float64), 6)


def as_list(a):
    """NaN becomes null in JSON."""
    a = np.asarray(a, dtype=np.float64)
    return [[None if np.isnan(v) else float(v) for v in row] for row in a] if a.ndim == 2 else \
        [None if np.isnan(v) else float(v) for v in a]


def linear_problem(n, p, positive_share, noise):
    mixing = rng.normal(size=(p, p)) * 0.6 + np.eye(p)
    x = rng.normal(size=(n, p)) @ mixing + rng.normal(size=p) * 3.0
    x[:, 0] *= 40.0  # one column on a very different scale
    w = rng.normal(size=p)
    score = (x - x.mean(0)) / x.std(0) @ w + noise * rng.normal(size=n)
    y = (score > np.quantile(score, 1.0 - positive_share)).astype(int)
    return rounded(x), y


# Small linear problem, imbalanced, for the convex models.
x_all, y_all = linear_problem(120, 6, 0.3, 1.0)
x_train, y_train, x_test, y_test = x_all[:80], y_all[:80], x_all[80:], y_all[80:]

# Missing values for the imputer: scattered NaN, one column entirely missing at fit time.
x_missing = x_train.copy()
mask = rng.random(x_missing.shape) < 0.1
x_missing[mask] = np.nan
x_missing = np.hstack([x_missing, np.full((80, 1), np.nan)])
x_missing_test = np.hstack([x_test.copy(), rounded(rng.normal(size=(40, 1)))])
x_missing_test[rng.random(x_missing_test.shape) < 0.1] = np.nan

imputer = SimpleImputer(strategy="median", keep_empty_features=True).fit(x_missing)
scaler = StandardScaler().fit(x_train)
z_train, z_test = scaler.transform(x_train), scaler.transform(x_test)

tight = dict(tol=1e-12, max_iter=100000)
logistic_balanced = LogisticRegression(C=0.1, class_weight="balanced", **tight).fit(z_train, y_train)
logistic_plain = LogisticRegression(C=1.0, **tight).fit(x_train, y_train)  # raw, badly scaled columns
lda = LinearDiscriminantAnalysis(solver="lsqr", shrinkage="auto").fit(z_train, y_train)
lda_raw = LinearDiscriminantAnalysis(solver="lsqr", shrinkage="auto").fit(x_train, y_train)
shrunk, shrinkage = ledoit_wolf(z_train)

pipeline = make_pipeline(SimpleImputer(strategy="median", keep_empty_features=True), StandardScaler(),
                         LogisticRegression(C=0.1, class_weight="balanced", **tight)).fit(x_missing, y_train)

# Wider, noisier problem for the forest and the network: accuracy and ROC AUC on held-out rows.
xb, yb = linear_problem(500, 16, 0.4, 1.5)
xb[:, 3] = rounded(np.sin(xb[:, 1]) * 2.0 + rng.normal(size=500) * 0.1)  # a non-linear column
xb_train, yb_train, xb_test, yb_test = xb[:300], yb[:300], xb[300:], yb[300:]
zb_scaler = StandardScaler().fit(xb_train)
zb_train, zb_test = zb_scaler.transform(xb_train), zb_scaler.transform(xb_test)
# One seed is luck: both sides report the mean over the same ten seeds.
seeds = list(range(10))
behaviour = {}
for name, make in [
    ("forest", lambda seed: RandomForestClassifier(n_estimators=80, max_depth=5, min_samples_leaf=3,
                                                   class_weight="balanced", n_jobs=1, random_state=seed)),
    ("mlp", lambda seed: MLPClassifier(hidden_layer_sizes=(24,), alpha=0.1, max_iter=350, random_state=seed)),
]:
    accuracy, auc = [], []
    for seed in seeds:
        model = make(seed).fit(zb_train, yb_train)
        accuracy.append(balanced_accuracy_score(yb_test, model.predict(zb_test)))
        auc.append(roc_auc_score(yb_test, model.predict_proba(zb_test)[:, 1]))
    behaviour[name] = {"balanced_accuracy": float(np.mean(accuracy)), "roc_auc": float(np.mean(auc))}

reference = {
    "generator": "make_reference.py with scikit-learn " + sklearn.__version__,
    "linear": {
        "x_train": as_list(x_train), "y_train": y_train.tolist(),
        "x_test": as_list(x_test), "y_test": y_test.tolist(),
    },
    "imputer": {
        "x_fit": as_list(x_missing), "x_test": as_list(x_missing_test),
        "statistics": as_list(imputer.statistics_), "transformed": as_list(imputer.transform(x_missing_test)),
    },
    "scaler": {"mean": as_list(scaler.mean_), "scale": as_list(scaler.scale_), "transformed_test": as_list(z_test)},
    "logistic_balanced": {
        "c": 0.1, "coefficients": as_list(logistic_balanced.coef_[0]), "intercept": float(logistic_balanced.intercept_[0]),
        "proba_test": as_list(logistic_balanced.predict_proba(z_test)[:, 1]),
    },
    "logistic_plain_raw": {
        "c": 1.0, "coefficients": as_list(logistic_plain.coef_[0]), "intercept": float(logistic_plain.intercept_[0]),
        "proba_test": as_list(logistic_plain.predict_proba(x_test)[:, 1]),
    },
    "ledoit_wolf": {"shrinkage": float(shrinkage), "covariance": as_list(shrunk)},
    "lda": {
        "coefficients": as_list(lda.coef_[0]), "intercept": float(lda.intercept_[0]),
        "proba_test": as_list(lda.predict_proba(z_test)[:, 1]),
    },
    "lda_raw": {"proba_test": as_list(lda_raw.predict_proba(x_test)[:, 1])},
    "pipeline": {"proba_test": as_list(pipeline.predict_proba(x_missing_test)[:, 1])},
    "behaviour": {
        "x_train": as_list(xb_train), "y_train": yb_train.tolist(),
        "x_test": as_list(xb_test), "y_test": yb_test.tolist(),
        "seeds": seeds, "sklearn": behaviour,
    },
}

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference.json")
with open(path, "w") as handle:
    json.dump(reference, handle, indent=1)
    handle.write("\n")
print("wrote", path)
print(json.dumps(behaviour, indent=1))
