#!/usr/bin/env bash
# The mail copy's pass on a server without CONDSTORE beside mbsync, at two
# sizes from one run on the same Dovecot: alice's INBOX of MESSAGES messages of
# about 3 KB (2,000 unless given) and bob's of ten times as many, each copy
# keeping all mail. For each box, a first copy of ours (its bodies then set
# aside, so that a pass is the refresh alone) and a first mbsync run; then
# ROUNDS rounds (5 unless given), taken in turns:
#   ours: a whole new process, opening the copy and one worker pass with
#     nothing new after the server refused HIGHESTMODSEQ in STATUS: for each
#     kept folder, STATUS, UID SEARCH of the window, UID FETCH (UID FLAGS) of
#     the kept messages by 1000 compared with the cached headers, the state
#     written again; the folder list; the query of bodies still missing;
#   mbsync: a whole new process syncing the same folders (Pull, SyncState),
#     which never uses CONDSTORE: SELECT and UID FETCH 1:* (UID FLAGS) in each
#     folder, compared with its state.
# Printed: the medians of wall times, ratio to mbsync at each size, ratio of
# the two sizes for each side, processor times, and from Dovecot's raw log the
# commands and the server's own time of each side (what the Part's commands ask
# of the server, which no client work changes).
# Usage: bash tests/environnement/espace.sh bash benchmarks/cache_mail/travailleur_echelle.sh BUILD_DIR [MESSAGES [ROUNDS]]
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
R=$(mktemp -d "$VELTO_ESPACE/banc.XXXXXX")
BANC="$BUILD/benchmarks/cache_mail/velto_banc_travailleur"
N=${2:-2000}
TOURS=${3:-5}
source "$ENV/cas_dovecot.sh"
source "$SRC/benchmarks/cache_mail/travailleur_commun.sh"
trap arreter EXIT

bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer_dovecot "$D/dovecot.conf" alice@courriel.test INBOX "$N" 3000 >/dev/null
semer_dovecot "$D/dovecot.conf" bob@courriel.test INBOX "$((N * 10))" 3000 >/dev/null
boites=("alice@courriel.test secret-alice $N" "bob@courriel.test secret-bob $((N * 10))")

{
  for b in "${boites[@]}"; do
    read -r u p n <<<"$b"
    mbsyncrc "$R/mbsyncrc-$n" "$u" "$p" "$R/maildir-$n"
    "$BANC" "$u" "$p" "$R/copie-$n" premiere >/dev/null
    "$BANC" "$u" "$p" "$R/copie-$n" ecarter
    mbsync -q -c "$R/mbsyncrc-$n" -a
    # One pass of each side before the rounds: ours writes the state without a
    # modification sequence, and both leave Dovecot's caches as the rounds find them.
    "$BANC" "$u" "$p" "$R/copie-$n" refusee >/dev/null
    mbsync -q -c "$R/mbsyncrc-$n" -a
  done
  trafic amorce >/dev/null
  for tour in $(seq "$TOURS"); do
    for b in "${boites[@]}"; do
      read -r u p n <<<"$b"
      chrono "nous_${n}_$tour" "$BANC" "$u" "$p" "$R/copie-$n" refusee
      trafic "nous_${n}_$tour"
      chrono "mbsync_${n}_$tour" mbsync -q -c "$R/mbsyncrc-$n" -a
      trafic "mbsync_${n}_$tour"
    done
  done
} > "$R/sortie"

PYTHONPATH="$SRC/benchmarks/cache_mail" python3 - "$R/sortie" "$N" "$TOURS" <<'PY'
import statistics, sys
from sortie_travailleur import lire
m, _, cpu, t = lire(sys.argv[1])
n, tours = int(sys.argv[2]), range(1, int(sys.argv[3]) + 1)
med = lambda d, cote, taille: statistics.median(d[f"{cote}_{taille}_{i}"] for i in tours)
print("Passe sans CONDSTORE (HIGHESTMODSEQ refusé par le serveur) et mbsync sur le même Dovecot, une INBOX")
print(f"de {n} puis de {10 * n} messages ; {len(tours)} tours à tour de rôle, chaque côté un processus neuf entier.")
print("  nous : ouverture de la copie et une passe du travailleur sans rien de nouveau : liste des dossiers ;")
print("         par dossier gardé STATUS, UID SEARCH de la fenêtre, UID FETCH (UID FLAGS) des messages gardés")
print("         par 1000 comparés aux en-têtes copiés, état réécrit ; recherche des corps manquants")
print("  mbsync : synchronisation des mêmes dossiers (Pull, SyncState), sans CONDSTORE : SELECT et")
print("         UID FETCH 1:* (UID FLAGS) par dossier, comparés à son état")
print("  (médianes ; « serveur » : le temps de Dovecot jusqu'à la réponse étiquetée de chaque commande, d'après son journal brut)")
res = {}
for taille in (n, 10 * n):
    nous, eux = med(m, "nous", taille), med(m, "mbsync", taille)
    res[taille] = (nous, eux)
    for cote, ms in (("nous", nous), ("mbsync", eux)):
        c, a, s, noms = t[f"{cote}_{taille}_1"]
        serveur = statistics.median(t[f"{cote}_{taille}_{i}"][2] for i in tours)
        print(f"{taille:>7} {cote:>6} : {ms:6.0f} ms, processeur {med(cpu, cote, taille):5.0f} ms, serveur {serveur:5.0f} ms,"
              f" {c} commandes, {a} allers-retours")
        print(f"{'':>16}{noms}")
    print(f"{taille:>7} rapport à mbsync : {nous / eux:.2f} (tours : "
          + ", ".join(f"{m[f'nous_{taille}_{i}'] / m[f'mbsync_{taille}_{i}']:.2f}" for i in tours) + ")")
print(f"10 fois plus de messages : nous {res[10 * n][0] / res[n][0]:.2f} fois le temps, "
      f"mbsync {res[10 * n][1] / res[n][1]:.2f} fois")
PY
