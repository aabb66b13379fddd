# Writes the pack: arrays as NPY files, then vocabulary.json with their SHA-256 digests.
import hashlib
import json
import os

import numpy as np

SCHEMA = 'tavrin-vocabulary-1'
SEMANTIC_FILE = 'semantic-neural.npy'
LEXICAL_FILE = 'embeddings.npy'
MAP3D_FILE = 'semantic-map3d.npy'
MAX_SENSES = 12
MAX_SYNONYMS = 8


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as handle:
        for block in iter(lambda: handle.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def readable(lemma):
    return lemma.replace('_', ' ')


def sense_records(wordnet, lemma):
    records = []
    for sid in wordnet.senses(lemma)[:MAX_SENSES]:
        synset = wordnet.synsets[sid]
        records.append({
            'id': sid,
            'pos': synset.pos,
            'category': synset.lexname,
            'synonyms': [readable(w) for w in synset.words if w != lemma][:MAX_SYNONYMS],
            'hypernyms': synset.hypernyms(),
            'definition': synset.definition(),
        })
    return records


def entry_records(wordnet, lemmas):
    entries = []
    for lemma, per_million, forms in lemmas:
        senses = sense_records(wordnet, lemma)
        entries.append({
            'word': lemma,
            'frequency': float(f'{per_million:.6g}'),
            'forms': forms,
            'categories': list(dict.fromkeys(s['category'] for s in senses)),
            'senses': senses,
        })
    return entries


def write_pack(folder, metadata, entries, semantic, lexical, layout):
    os.makedirs(folder, exist_ok=True)
    arrays = {SEMANTIC_FILE: semantic, LEXICAL_FILE: lexical, MAP3D_FILE: layout}
    for name, array in arrays.items():
        if array.shape[0] != len(entries) or array.dtype != np.float32 or not np.all(np.isfinite(array)):
            raise SystemExit(f'{name}: wrong shape, type or values')
        np.save(os.path.join(folder, name), np.ascontiguousarray(array), allow_pickle=False)
    pack = {
        'schema': SCHEMA,
        'version': metadata.pop('version'),
        'embedding_version': metadata.pop('embedding_version'),
        'embeddings': SEMANTIC_FILE,
        'sha256': sha256_of(os.path.join(folder, SEMANTIC_FILE)),
        'lexical_embeddings': LEXICAL_FILE,
        'lexical_sha256': sha256_of(os.path.join(folder, LEXICAL_FILE)),
        'map3d': MAP3D_FILE,
        'map3d_sha256': sha256_of(os.path.join(folder, MAP3D_FILE)),
        **metadata,
        'entries': entries,
    }
    with open(os.path.join(folder, 'vocabulary.json'), 'w', encoding='utf-8') as handle:
        json.dump(pack, handle, ensure_ascii=False, separators=(',', ':'))
