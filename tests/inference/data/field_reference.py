"""Reference numbers for the field decoder and the confidence posterior.

Written independently of the C++ code, from the written description of the statistic. Run once
with Debian's /usr/bin/python3 (numpy) to regenerate field_reference.json beside this script:

    /usr/bin/python3 tests/inference/data/field_reference.py
"""
import json
import math
import os

import numpy as np

V, T, F, K = 300, 40, 12, 12
CHECKPOINTS = (7, 20, 40)
COMPONENTS, TEMPERATURE, EFFECT_SCALE = 6, 0.6, 3.0
PERMUTATIONS = 16
LETTERS = "abcdefghijkl"


def make_session(rng):
    words = []
    while len(words) < V:
        word = "".join(rng.choice(list(LETTERS), size=rng.integers(3, 8)))
        if word not in words:
            words.append(word)
    probes = []
    for _ in range(T):
        chosen = rng.choice(list(LETTERS), size=rng.integers(1, 4), replace=False)
        probes.append({"kind": "letter_group", "value": "".join(sorted(chosen))})
    rows = np.array([[1.0 if any(c in w for c in p["value"]) else 0.0 for w in words] for p in probes], dtype=np.float32)
    target = 37
    loading = rng.normal(size=F)
    nuisance = rng.normal(size=(T, K))
    responses = rng.normal(size=(T, F)) + 1.2 * np.outer(rows[:, target] - 0.5, loading)
    responses += 0.4 * nuisance @ rng.normal(size=(K, F))
    responses[rng.integers(0, T, 5), rng.integers(0, F, 5)] = np.nan
    responses[3, 2] = np.inf
    responses[11, 7] = -np.inf
    nuisance[rng.integers(0, T, 3), rng.integers(0, K, 3)] = np.nan
    quality = rng.uniform(0.5, 1.3, size=T)
    return words, probes, rows, responses, nuisance, quality


def robust_scale(values):
    centre = np.median(values)
    mad = 1.4826 * np.median(np.abs(values - centre))
    if mad > 1e-12:
        return mad
    return max(float(np.std(values)), 1e-12)


def weighted_centre(matrix, weights):
    total = weights.sum()
    if not total > 0:
        return np.zeros(matrix.shape[1])
    return weights @ matrix / total


def prepare(responses, nuisance, weights):
    y = responses.astype(np.float64).copy()
    t = y.shape[0]
    if not np.isfinite(y).all():
        for c in range(y.shape[1]):
            column = y[:, c]
            finite = column[np.isfinite(column)]
            median = np.median(finite) if finite.size else np.nan
            column[~np.isfinite(column)] = median if np.isfinite(median) else 0.0
    if nuisance is not None and t >= 3 * nuisance.shape[1] + 4:
        x = nuisance - weighted_centre(nuisance, weights)
        keep = x.std(axis=0) > 1e-9
        if keep.any():
            x = x[:, keep]
            yc = y - weighted_centre(y, weights)
            root = np.sqrt(weights)[:, None]
            coefficients = np.linalg.lstsq(root * x, root * yc, rcond=None)[0]
            y = yc - x @ coefficients
    y = y - weighted_centre(y, weights)
    for c in range(y.shape[1]):
        scale = 1.4826 * np.median(np.abs(y[:, c]))
        if not scale > 1e-9:
            spread = y[:, c].std()
            scale = spread if spread > 1e-9 else 1.0
        y[:, c] = np.clip(y[:, c] / scale, -4, 4)
    keep = y.std(axis=0) > 1e-9
    if not keep.any():
        return np.zeros((t, 1)), None
    y = y[:, keep]
    rank = min(COMPONENTS, y.shape[1], max(1, t // 4))
    explained = None
    if y.shape[1] > rank:
        u, s, _ = np.linalg.svd(np.sqrt(weights)[:, None] * y, full_matrices=False)
        y = u[:, :rank] * s[:rank]
        explained = (s[:rank] ** 2 / max((s ** 2).sum(), 1e-12)).tolist()
    spread = y.std(axis=0)
    spread[spread <= 1e-9] = 1.0
    return y / spread, explained


def inverse_root(mass, total, square):
    if not mass > 0:
        return None
    square = square.astype(np.float64)
    mean = total.astype(np.float64) / mass
    raw = square - mass * mean ** 2
    inverse = 1.0 / np.sqrt(np.maximum(raw, 1e-12))
    inverse[raw <= 1e-4 * square] = 0.0
    return inverse


def residuals(prepared, weights):
    total = weights.sum()
    if not total > 0:
        return None
    centre = weights @ prepared / total
    return ((prepared - centre) * weights[:, None]).astype(np.float32)


def tempered(prior, values, scale, gain=1.0):
    z = np.clip(values / max(scale, 1e-12), -12, 12)
    log_weight = TEMPERATURE * gain * np.maximum(z, 0) ** 2 / 2
    weights = prior * np.exp(log_weight - log_weight.max())
    total = weights.sum()
    if not np.isfinite(total) or not total > 0:
        return prior.copy()
    return weights / total


def score(prior, projection, inverse):
    inverse_spread = inverse ** 2
    energy = (projection ** 2).sum(axis=1) * inverse_spread
    provisional = tempered(prior, energy - np.median(energy), math.sqrt(2 * projection.shape[1]))
    result, direction = energy, None
    for _ in range(3):
        consensus = (provisional * inverse_spread) @ projection
        length = np.linalg.norm(consensus)
        if length < 1e-12:
            break
        direction = consensus / length
        result = (projection @ direction) * inverse
        provisional = tempered(prior, result, robust_scale(result))
    return result, direction


def project(rows, prepared, weights):
    res = residuals(prepared, weights)
    return None if res is None else (rows.T @ res).astype(np.float64)


def decode(rows, prepared, weights, slots, prior):
    t = rows.shape[0]
    inverse = inverse_root(*slots[0])
    projection = project(rows, prepared, weights)
    if inverse is None or projection is None:
        return np.zeros(V), np.zeros(V)
    statistic, direction = score(prior, projection, inverse)
    split = np.zeros(V)
    halves = [np.where(np.arange(t) % 2 == h, weights, 0.0) for h in (0, 1)]
    half_inverse = [inverse_root(*slots[1]), inverse_root(*slots[2])]
    if (t + 1) // 2 >= 3 and t // 2 >= 3 and all(h is not None for h in half_inverse):
        u = direction if direction is not None else np.full(prepared.shape[1], 1 / math.sqrt(prepared.shape[1]))
        parts = [(project(rows, prepared, halves[h]) @ u) * half_inverse[h] for h in (0, 1)]
        split = parts[0] * parts[1]
    return statistic, split


def leader_stability(rows, prepared, weights, slots, prior, statistic):
    """Rank of the whole session's leader when each half is read alone (other half weighted 0)."""
    t = rows.shape[0]
    leader = int(np.argmax(statistic))
    inverse = inverse_root(*slots[0])
    ranks, leaders = [], []
    for parity in (0, 1):
        half = np.where(np.arange(t) % 2 == parity, weights, 0.0)
        values = score(prior, project(rows, prepared, half), inverse)[0]
        ranks.append(int(1 + np.count_nonzero(values > values[leader])))
        leaders.append(int(np.argmax(values)))
    return leader, ranks, leaders


def accumulate(rows, weights):
    slots = [[0.0, np.zeros(V, np.float32), np.zeros(V, np.float32)] for _ in range(3)]
    for t in range(rows.shape[0]):
        w = weights[t]
        for s in (0, 1 + t % 2):
            slots[s][0] += w
            slots[s][1] += np.float32(w) * rows[t]
            slots[s][2] += np.float32(w) * rows[t] ** 2
    return slots


def posterior_of(prior, statistic, null_scale):
    shrink = EFFECT_SCALE ** 2 / (EFFECT_SCALE ** 2 + 1)
    return tempered(prior, statistic, null_scale, shrink)


def normal_cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def normal_pdf(x):
    return math.exp(-0.5 * x * x) / math.sqrt(2 * math.pi)


def bayes_factor(observed, maxima):
    finite = maxima[np.isfinite(maxima)]
    if finite.size < 8 or finite.std() <= 1e-9:
        return None
    beta = finite.std() * math.sqrt(6) / math.pi
    mu = finite.mean() - 0.5772156649 * beta
    r = (observed - mu) / beta
    if r > 60:
        return math.inf
    if r < -8:
        return 0.0
    log_f0 = -math.log(beta) - r - math.exp(-r)
    log_cdf0 = -math.exp(-r)
    ceiling = max(max(4.0, observed + 2.0), 1e-6)
    logs = []
    for d in np.linspace(0.0, ceiling, 96):
        a = log_f0 + math.log(max(normal_cdf(observed - d), 1e-300))
        b = log_cdf0 + math.log(max(normal_pdf(observed - d), 1e-300))
        top = max(a, b)
        logs.append(top + math.log(math.exp(a - top) + math.exp(b - top)))
    logs = np.array(logs)
    top = logs.max()
    log_factor = top + math.log(np.exp(logs - top).mean()) - log_f0
    return math.inf if log_factor > 700 else math.exp(log_factor)


def confidence(prior, scores, p_value, null_maxima):
    log_prior = np.log(np.maximum(prior, 1e-12))
    scale = robust_scale(scores)
    z = scores / scale
    reference = np.median(null_maxima) / scale if null_maxima is not None else math.sqrt(2 * math.log(max(V, 2)))

    def softmax(effect):
        w = log_prior + effect * z
        w = np.exp(w - w.max())
        total = w.sum()
        return w / total if np.isfinite(total) and total > 0 else prior.copy()

    effect = max(0.0, z.max() - reference)
    conditional = softmax(effect)
    converged = False
    for _ in range(24):
        following = max(0.0, float(conditional @ z))
        conditional = softmax(following)
        if abs(following - effect) < 1e-6:
            effect, converged = following, True
            break
        effect = following
    p = min(max(p_value, 0.0), 1.0)
    factor = bayes_factor(scores.max(), null_maxima) if null_maxima is not None else None
    if factor is None:
        clamped = min(max(p, 1e-12), 1.0)
        odds = 1.0 if clamped >= 1 / math.e else 1.0 / (-math.e * clamped * math.log(clamped))
    else:
        odds = factor
    signal = 1.0 if math.isinf(odds) else odds / (1 + odds)
    posterior = signal * conditional + (1 - signal) * prior
    return {"posterior": posterior.tolist(), "effect": effect, "signal_probability": signal,
            "bayes_factor": factor, "converged": converged, "confidence": float(posterior.max())}


def encode(matrix):
    def cell(x):
        if np.isnan(x):
            return None
        if np.isinf(x):
            return "inf" if x > 0 else "-inf"
        return float(x)
    return [[cell(x) for x in row] for row in matrix]


def main():
    rng = np.random.default_rng(2024)
    words, probes, rows, responses, nuisance, quality = make_session(rng)
    weights = np.minimum(quality, 1.0)
    prior = np.full(V, 1.0 / V)
    permutations = [rng.permutation(T).tolist() for _ in range(PERMUTATIONS)]
    clean_nuisance = np.where(np.isfinite(nuisance), nuisance, 0.0)
    checkpoints = []
    for t in CHECKPOINTS:
        w = weights[:t]
        prepared, explained = prepare(responses[:t], clean_nuisance[:t], w)
        slots = accumulate(rows[:t], w)
        statistic, split = decode(rows[:t], prepared, w, slots, prior)
        null_scale = robust_scale(statistic)
        posterior = posterior_of(prior, statistic, null_scale)
        record = {"trials": t, "columns": prepared.shape[1], "explained_variance": explained,
                  "statistic": statistic.tolist(), "split_half": split.tolist(), "null_scale": null_scale,
                  "posterior": posterior.tolist(), "separation": float(statistic.max() / max(null_scale, 1e-12)),
                  "confidence_bound": confidence(prior, statistic, 0.01, None)}
        if t == T:
            leader, ranks, leaders = leader_stability(rows[:t], prepared, w, slots, prior, statistic)
            record["leader_stability"] = {"leader": leader, "half_ranks": ranks, "half_leaders": leaders}
            inverse = inverse_root(*slots[0])
            maxima = []
            for order in permutations:
                projection = project(rows, prepared[order], w)
                maxima.append(float(score(prior, projection, inverse)[0].max()))
            maxima = np.array(maxima)
            p_value = (np.count_nonzero(maxima >= statistic.max()) + 1) / (PERMUTATIONS + 1)
            record.update({"maxima": maxima.tolist(), "p_value": p_value,
                           "confidence_null": confidence(prior, statistic, p_value, maxima)})
        checkpoints.append(record)
    fixture = {"words": words, "probes": probes, "responses": encode(responses), "nuisance": encode(nuisance),
               "quality": quality.tolist(), "permutations": permutations, "checkpoints": checkpoints}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "field_reference.json")
    with open(path, "w") as handle:
        json.dump(fixture, handle)
    print(path, [(c["trials"], c["columns"], round(c["separation"], 3), max(c["posterior"])) for c in checkpoints])


if __name__ == "__main__":
    main()
