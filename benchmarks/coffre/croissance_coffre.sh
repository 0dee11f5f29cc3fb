#!/usr/bin/env bash
# How the vault's local costs grow from 1,000 to 10,000 entries. For each
# size, each in a process of its own (velto_banc_croissance_coffre, the
# keyring an in-memory store): saving one entry (coffre_enregistrer: an open
# and a write) beside one ecrire_coffre of the same content, and importing an
# export of as many rows as the vault has entries (one in ten already held)
# beside reading the export plus one ecrire_coffre of the result. Both sides
# warm, in the same process. Three runs; medians of time and peak memory, our
# ratio to the baseline, and the 10k/1k growth of each side (at most 11 for ours).
# Usage: bash benchmarks/coffre/croissance_coffre.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
TAILLES="1000 10000"
R=$(mktemp)
D=$(mktemp -d)
trap 'rm -rf "$R" "$D"' EXIT
for essai in 1 2 3; do
  for n in $TAILLES; do
    rm -rf "${D:?}"/*
    "$BUILD/benchmarks/coffre/velto_banc_croissance_coffre" "$D" "$n" 5 >> "$R"
  done
done
python3 - "$R" $TAILLES <<'PY'
import statistics, sys
chemin, petite, grande = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mesures = {}
for ligne in open(chemin):
    n, *v = ligne.split()
    mesures.setdefault(int(n), []).append([float(x) for x in v])
med = {k: [statistics.median(c) for c in zip(*v)] for k, v in mesures.items()}
# columns after the size: save ours ms, base ms, ours KiB, base KiB; the same for the import
echec = []
for titre, c in (("enregistrement d’une entrée (nous : coffre_enregistrer ; référence : ecrire_coffre)", 0),
                 ("import d’autant de lignes que d’entrées (nous : lire_export_csv ; "
                  "référence : lecture du CSV et ecrire_coffre)", 4)):
    print(titre)
    for n in (petite, grande):
        m = med[n]
        print(f"  {n:>6} entrées : nous {m[c]:9.2f} ms {m[c + 2] / 1024:7.1f} Mio ; "
              f"référence {m[c + 1]:9.2f} ms {m[c + 3] / 1024:7.1f} Mio ; rapport {m[c] / m[c + 1]:5.2f}")
    crois = [med[grande][c + k] / med[petite][c + k] for k in (0, 1)]
    print(f"  croissance {petite} → {grande} : nous ×{crois[0]:.1f} ; référence ×{crois[1]:.1f}")
    if crois[0] > 1.1 * grande / petite:  # 10 times the work: at most 11 times the time
        echec.append(titre.split(" (")[0])
sys.exit(f"ÉCHEC : croissance de {', '.join(echec)}" if echec else 0)
PY
