# The semantic view: three blocks, each centred, stripped of its dominant common directions and
# scaled to unit rows, then concatenated with equal weight and re-normalised, so that the cosine
# of two words is the mean of their three block cosines.
import numpy as np


def unit_rows(matrix):
    norms = np.linalg.norm(matrix, axis=1, keepdims=True)
    return matrix / np.maximum(norms, 1e-12)


def without_common_directions(block, count):
    """Centres the block and removes its `count` leading principal directions, which carry word
    frequency rather than meaning in distributional vectors."""
    centred = block - block.mean(axis=0, keepdims=True)
    if count:
        _, _, vt = np.linalg.svd(centred, full_matrices=False)
        top = vt[:count]
        centred = centred - (centred @ top.T) @ top
    return centred


def semantic_view(blocks):
    """blocks: [(N x d float array, number of common directions to remove)] -> N x sum(d) float32."""
    parts = []
    for block, common in blocks:
        block = block.astype(np.float64)
        present = np.linalg.norm(block, axis=1) > 0   # rows without data stay zero in this block
        cleaned = np.zeros_like(block)
        cleaned[present] = unit_rows(without_common_directions(block[present], common))
        parts.append(cleaned)
    combined = unit_rows(np.hstack(parts))
    if not np.all(np.isfinite(combined)) or np.any(np.linalg.norm(combined, axis=1) < 0.5):
        raise SystemExit('semantic view has empty or non-finite rows')
    return combined.astype(np.float32)
