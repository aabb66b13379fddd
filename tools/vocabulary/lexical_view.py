# The lexical (surface-form) view: character 1- to 4-gram TF-IDF within word boundaries,
# reduced by truncated SVD to unit rows.
import numpy as np
from sklearn.decomposition import TruncatedSVD
from sklearn.feature_extraction.text import TfidfVectorizer


def lexical_view(words, dimension):
    grams = TfidfVectorizer(analyzer='char_wb', ngram_range=(1, 4), sublinear_tf=True, min_df=2)
    counts = grams.fit_transform(words)
    reduced = TruncatedSVD(n_components=dimension, algorithm='randomized', n_iter=5,
                           random_state=0).fit_transform(counts)
    norms = np.linalg.norm(reduced, axis=1, keepdims=True)
    return (reduced / np.maximum(norms, 1e-12)).astype(np.float32)
