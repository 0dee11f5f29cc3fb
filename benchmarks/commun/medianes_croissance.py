"""The medians of the scaling benchmarks' runs: each line of their result
file is "SIDE SIZE VALUE...", one line per run; gives {(side, size): [median
of each value column]}."""
import statistics


def medianes(chemin):
    mesures = {}
    for ligne in open(chemin):
        qui, taille, *v = ligne.split()
        mesures.setdefault((qui, taille), []).append([float(x) for x in v])
    return {k: [statistics.median(c) for c in zip(*v)] for k, v in mesures.items()}
