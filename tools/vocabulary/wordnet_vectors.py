# A WordNet view of each lemma: counts of the lemma's senses, their ancestors, categories, related
# synsets, co-lemmas and gloss words -> positive PMI -> truncated SVD -> unit rows.
import collections
import math
import re

import numpy as np
import scipy.sparse as sparse
from sklearn.utils.extmath import randomized_svd

STOP_WORDS = set('''a an the and or of to in on at by for with from as is are was were be been being it its
this that these those which who whom whose what when where why how not no nor but if then than so such
very can may might must shall should will would do does did done have has had having i you he she we
they me him her us them my your his our their one ones some any all each every either neither both used
esp especially etc something someone somebody usually often'''.split())
TOKEN = re.compile(r"[a-z]+(?:-[a-z]+)*")
# Pointer symbol -> weight of the synset it leads to.
RELATED_POINTERS = {'+': 0.5, '&': 0.6, '^': 0.4, '%m': 0.4, '%p': 0.4, '%s': 0.4, '#m': 0.4, '#p': 0.4,
                    '#s': 0.4, '=': 0.4, '\\': 0.5, '$': 0.5, '*': 0.3, '>': 0.3, ';c': 0.3, '-c': 0.2}
ANCESTOR_DEPTH = 6
ANCESTOR_DECAY = 0.7
CONTEXT_SMOOTHING = 0.75


class GlossTokens:
    def __init__(self, wordnet):
        self.wordnet = wordnet
        self.cache = {}

    def __call__(self, gloss):
        tokens = []
        for token in TOKEN.findall(gloss.lower()):
            if token in STOP_WORDS or len(token) < 3:
                continue
            base = self.cache.get(token)
            if base is None:
                base = self.cache[token] = self.wordnet.base_form(token)
            tokens.append(base)
        return tokens


def sense_weights(wordnet, lemma):
    """[(synset id, weight)] of a lemma, summing to 1: each part of speech by its share of the
    lemma's sense tags, each sense by its rank within that part of speech."""
    parts = collections.OrderedDict()
    for sid in wordnet.senses(lemma):
        parts.setdefault(wordnet.synsets[sid].pos, []).append(sid)
    tags = {pos: wordnet.tag_count(lemma, pos) + 1 for pos in parts}
    total_tags = sum(tags.values())
    weights = {}
    for pos, sids in parts.items():
        for rank, sid in enumerate(sids):
            weights[sid] = math.sqrt(tags[pos] / total_tags) / math.sqrt(rank + 1)
    total = sum(weights.values())
    return [(sid, w / total) for sid, w in weights.items()] if total else []


def feature_matrix(wordnet, lemmas):
    gloss_tokens = GlossTokens(wordnet)
    mentions = collections.defaultdict(list)  # gloss word -> synsets whose gloss uses it
    for sid, synset in wordnet.synsets.items():
        for token in set(gloss_tokens(synset.gloss)):
            mentions[token].append(sid)
    features, rows, cols, values = {}, [], [], []

    def add(row, feature, value):
        rows.append(row)
        cols.append(features.setdefault(feature, len(features)))
        values.append(value)

    for row, lemma in enumerate(lemmas):
        for sid, weight in sense_weights(wordnet, lemma):
            synset = wordnet.synsets[sid]
            add(row, 'S:' + sid, weight)
            add(row, 'L:' + synset.lexname, 0.3 * weight)
            for other in synset.words:
                if other != lemma:
                    add(row, 'W:' + other, 0.5 * weight)
            for token in gloss_tokens(synset.gloss):
                add(row, 'W:' + token, 0.3 * weight)
            frontier, seen, ancestor_weight = [sid], {sid}, weight
            for _ in range(ANCESTOR_DEPTH):
                ancestor_weight *= ANCESTOR_DECAY
                next_frontier = []
                for current in frontier:
                    for parent in wordnet.synsets[current].hypernyms():
                        if parent not in seen:
                            seen.add(parent)
                            next_frontier.append(parent)
                            add(row, 'S:' + parent, ancestor_weight)
                frontier = next_frontier
            for symbol, target in synset.pointers:
                if symbol in RELATED_POINTERS:
                    add(row, 'S:' + target, RELATED_POINTERS[symbol] * weight)
                    for other in wordnet.synsets[target].words[:3]:
                        if other != lemma:
                            add(row, 'W:' + other, 0.3 * RELATED_POINTERS[symbol] * weight)
        mentioned_in = mentions.get(lemma, [])
        for sid in mentioned_in:
            add(row, 'S:' + sid, 0.3 / math.sqrt(len(mentioned_in)))
    matrix = sparse.csr_matrix((values, (rows, cols)), shape=(len(lemmas), len(features)), dtype=np.float64)
    matrix.sum_duplicates()
    return matrix


def positive_pmi(counts):
    total = counts.sum()
    row_sums = np.asarray(counts.sum(1)).ravel()
    col_sums = np.asarray(counts.sum(0)).ravel() ** CONTEXT_SMOOTHING
    col_sums = col_sums / col_sums.sum() * total
    coo = counts.tocoo()
    pmi = np.log(coo.data * total / (row_sums[coo.row] * col_sums[coo.col] + 1e-12) + 1e-12)
    keep = pmi > 0
    return sparse.csr_matrix((pmi[keep], (coo.row[keep], coo.col[keep])), shape=counts.shape)


def wordnet_vectors(wordnet, lemmas, dimension):
    """N x dimension float32 rows; lemmas without WordNet data get zero rows."""
    ppmi = positive_pmi(feature_matrix(wordnet, lemmas))
    u, s, _ = randomized_svd(ppmi, n_components=dimension, n_iter=5, random_state=0)
    vectors = u * np.sqrt(s)
    norms = np.linalg.norm(vectors, axis=1, keepdims=True)
    norms[norms == 0] = 1
    return (vectors / norms).astype(np.float32)
