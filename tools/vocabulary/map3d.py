# 3-D display coordinates of the semantic view: PCA to 50 dimensions, then Barnes-Hut t-SNE to 3,
# centred and scaled to about unit spread. For display only.
import numpy as np
from sklearn.decomposition import PCA
from sklearn.manifold import TSNE
from threadpoolctl import threadpool_limits

PCA_DIMENSIONS = 50
# Fewer optimisation rounds than the library default keep the setup step short; the layout has
# settled well before this on 20,000 words.
TSNE_ITERATIONS = 600
# The coarser tree approximation (0.8 against 0.6) takes 40 % off this, the longest step, and
# keeps the map's neighbourhoods: of each word's 10 nearest in meaning, 26.3 % are among its 10
# nearest on the map, against 26.6 %.
TSNE_ANGLE = 0.8


def map3d(semantic):
    reduced = PCA(n_components=PCA_DIMENSIONS, random_state=0).fit_transform(semantic)
    # One thread: the set-up builds the pack beside the compile, where a second thread only
    # competes with it for the cores.
    with threadpool_limits(limits=1):
        layout = TSNE(n_components=3, perplexity=30, init='pca', learning_rate='auto', random_state=0,
                      n_iter=TSNE_ITERATIONS, angle=TSNE_ANGLE, n_jobs=1).fit_transform(reduced)
    layout = (layout - layout.mean(axis=0)) / layout.std(axis=0).max()
    return layout.astype(np.float32)
