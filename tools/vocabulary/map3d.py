# 3-D display coordinates of the semantic view: PCA to 50 dimensions, then Barnes-Hut t-SNE to 3,
# centred and scaled to about unit spread. For display only.
import numpy as np
from sklearn.decomposition import PCA
from sklearn.manifold import TSNE
from threadpoolctl import threadpool_limits

PCA_DIMENSIONS = 50
# The early-exaggeration phase has settled by round 100 on 20,000 words (its error moves by 0.3 %
# from there to the library's fixed 250), so it stops there and 350 ordinary rounds follow, with
# the same final error. With the coarser tree approximation (0.8 against 0.6) this, the longest
# step, takes half the time and keeps the map's neighbourhoods: of each word's 10 nearest in
# meaning, 26.4 % are among its 10 nearest on the map, against 26.6 %.
EXAGGERATION_ITERATIONS = 100
TSNE_ITERATIONS = 450
TSNE_ANGLE = 0.8


class _ShortExplorationTSNE(TSNE):
    _EXPLORATION_N_ITER = EXAGGERATION_ITERATIONS


def map3d(semantic):
    reduced = PCA(n_components=PCA_DIMENSIONS, random_state=0).fit_transform(semantic)
    # One thread: the set-up builds the pack beside the compile, where a second thread only
    # competes with it for the cores.
    with threadpool_limits(limits=1):
        layout = _ShortExplorationTSNE(n_components=3, perplexity=30, init='pca', learning_rate='auto', random_state=0,
                                       n_iter=TSNE_ITERATIONS, angle=TSNE_ANGLE, n_jobs=1).fit_transform(reduced)
    layout = (layout - layout.mean(axis=0)) / layout.std(axis=0).max()
    return layout.astype(np.float32)
