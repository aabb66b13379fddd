# 3-D display coordinates of the semantic view: PCA to 50 dimensions, then Barnes-Hut t-SNE to 3,
# centred and scaled to about unit spread. For display only.
import numpy as np
from sklearn.decomposition import PCA
from sklearn.manifold import TSNE

PCA_DIMENSIONS = 50
# Fewer optimisation rounds than the library default keep the setup step short; the layout has
# settled well before this on 20,000 words.
TSNE_ITERATIONS = 600


def map3d(semantic, threads):
    reduced = PCA(n_components=PCA_DIMENSIONS, random_state=0).fit_transform(semantic)
    layout = TSNE(n_components=3, perplexity=30, init='pca', learning_rate='auto', random_state=0,
                  n_iter=TSNE_ITERATIONS, angle=0.6, n_jobs=threads).fit_transform(reduced)
    layout = (layout - layout.mean(axis=0)) / layout.std(axis=0).max()
    return layout.astype(np.float32)
