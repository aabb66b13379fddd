# Reader for the WordNet 3.0 database files of Debian's wordnet-base package.
import os
import re

WORDNET_DIR = '/usr/share/wordnet'
POS_FILES = {'n': 'noun', 'v': 'verb', 'a': 'adj', 'r': 'adv'}
# Sense-key part-of-speech numbers; 5 is the adjective satellite.
POS_OF_SENSE_NUMBER = {'1': 'n', '2': 'v', '3': 'a', '4': 'r', '5': 'a'}
# The lexicographer file names in file-number order. Debian ships no 'lexnames' file; this is the
# fixed table of WordNet 3.0 (lexnames(5WN)).
LEXNAMES = [
    'adj.all', 'adj.pert', 'adv.all', 'noun.Tops', 'noun.act', 'noun.animal', 'noun.artifact',
    'noun.attribute', 'noun.body', 'noun.cognition', 'noun.communication', 'noun.event',
    'noun.feeling', 'noun.food', 'noun.group', 'noun.location', 'noun.motive', 'noun.object',
    'noun.person', 'noun.phenomenon', 'noun.plant', 'noun.possession', 'noun.process',
    'noun.quantity', 'noun.relation', 'noun.shape', 'noun.state', 'noun.substance', 'noun.time',
    'verb.body', 'verb.change', 'verb.cognition', 'verb.communication', 'verb.competition',
    'verb.consumption', 'verb.contact', 'verb.creation', 'verb.emotion', 'verb.motion',
    'verb.perception', 'verb.possession', 'verb.social', 'verb.stative', 'verb.weather', 'adj.ppl']
HYPERNYM_POINTERS = ('@', '@i')
# Regular inflection endings per part of speech (WordNet's morphy rules).
SUFFIX_RULES = {
    'n': [('s', ''), ('ses', 's'), ('xes', 'x'), ('zes', 'z'), ('ches', 'ch'), ('shes', 'sh'),
          ('men', 'man'), ('ies', 'y')],
    'v': [('s', ''), ('ies', 'y'), ('es', 'e'), ('es', ''), ('ed', 'e'), ('ed', ''), ('ing', 'e'),
          ('ing', '')],
    'a': [('er', ''), ('est', ''), ('er', 'e'), ('est', 'e')],
    'r': [],
}
ADJECTIVE_MARKER = re.compile(r'\([a-z]+\)$')


class Synset:
    __slots__ = ('id', 'pos', 'lexname', 'words', 'pointers', 'gloss')

    def definition(self):
        """The gloss without its quoted example sentences."""
        text, _, _ = self.gloss.partition('; "')
        return text.split(' "')[0].strip().rstrip(';').strip()

    def hypernyms(self):
        return [target for symbol, target in self.pointers if symbol in HYPERNYM_POINTERS]


def _read_lines(name):
    with open(os.path.join(WORDNET_DIR, name), encoding='latin-1') as handle:
        for line in handle:
            if not line.startswith('  '):  # licence header lines
                yield line


def _load_synsets():
    synsets = {}
    for pos, name in POS_FILES.items():
        for line in _read_lines('data.' + name):
            body, _, gloss = line.partition(' | ')
            fields = body.split()
            offset, lexfile = fields[0], int(fields[1])
            word_count = int(fields[3], 16)
            at = 4
            words = []
            for _ in range(word_count):
                words.append(ADJECTIVE_MARKER.sub('', fields[at].lower()))
                at += 2
            pointer_count = int(fields[at])
            at += 1
            pointers = []
            for _ in range(pointer_count):
                symbol, target, target_pos = fields[at], fields[at + 1], fields[at + 2]
                at += 4
                pointers.append((symbol, target + '-' + ('a' if target_pos == 's' else target_pos)))
            synset = Synset()
            synset.id = offset + '-' + pos
            synset.pos = pos
            synset.lexname = LEXNAMES[lexfile]
            synset.words = words
            synset.pointers = pointers
            synset.gloss = gloss.strip()
            synsets[synset.id] = synset
    return synsets


def _load_index():
    """(lemma, pos) -> synset ids in WordNet's sense order (most frequent first)."""
    index = {}
    for pos, name in POS_FILES.items():
        for line in _read_lines('index.' + name):
            fields = line.split()
            lemma, synset_count, pointer_count = fields[0], int(fields[2]), int(fields[3])
            offsets = fields[4 + pointer_count + 2:]
            index[(lemma, pos)] = [offset + '-' + pos for offset in offsets[:synset_count]]
    return index


def _load_tag_counts():
    """(lemma, pos) -> summed semantic-concordance tag count of all its senses."""
    counts = {}
    for line in _read_lines('cntlist.rev'):
        key, _, count = line.split()
        lemma, _, rest = key.partition('%')
        pos = POS_OF_SENSE_NUMBER[rest[0]]
        counts[(lemma, pos)] = counts.get((lemma, pos), 0) + int(count)
    return counts


def _load_exceptions():
    exceptions = {}
    for pos, name in POS_FILES.items():
        for line in _read_lines(name + '.exc'):
            fields = line.split()
            if len(fields) >= 2:
                exceptions.setdefault((fields[0], pos), []).extend(fields[1:])
    return exceptions


class WordNet:
    def __init__(self):
        self.synsets = _load_synsets()
        self.index = _load_index()
        self.tag_counts = _load_tag_counts()
        self.exceptions = _load_exceptions()

    def is_lemma(self, word, pos=None):
        if pos is not None:
            return (word, pos) in self.index
        return any((word, p) in self.index for p in POS_FILES)

    def senses(self, lemma):
        """Synset ids of a lemma over all parts of speech, most tagged part of speech first."""
        parts = [p for p in POS_FILES if (lemma, p) in self.index]
        parts.sort(key=lambda p: -self.tag_counts.get((lemma, p), 0))
        return [sid for p in parts for sid in self.index[(lemma, p)]]

    def tag_count(self, lemma, pos=None):
        if pos is not None:
            return self.tag_counts.get((lemma, pos), 0)
        return sum(self.tag_counts.get((lemma, p), 0) for p in POS_FILES)

    def inflection_bases(self, word):
        """[(base, pos)] that `word` is an inflected form of (irregular forms first), base != word."""
        found = []
        for pos in POS_FILES:
            for base in self.exceptions.get((word, pos), []):
                if base != word and (base, pos) in self.index and (base, pos) not in found:
                    found.append((base, pos))
            for suffix, replacement in SUFFIX_RULES[pos]:
                if word.endswith(suffix) and len(word) > len(suffix):
                    base = word[:len(word) - len(suffix)] + replacement
                    if base != word and (base, pos) in self.index and (base, pos) not in found:
                        found.append((base, pos))
        return found

    def base_form(self, word):
        """The lemma a gloss token stands for (itself when it is one)."""
        if self.is_lemma(word):
            return word
        bases = self.inflection_bases(word)
        return bases[0][0] if bases else word
