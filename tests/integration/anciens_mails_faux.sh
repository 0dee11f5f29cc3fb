#!/usr/bin/env bash
# The old-mailbox measurement against the scripted IMAP server, whose scenario
# is the SNI name, and names resolving to refused or dead addresses, where
# listeners log every connection they accept.
# Usage: anciens_mails_faux.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
T=$(mktemp -d "$VELTO_ESPACE/anciens-faux.XXXXXX")
# Outside every refused network, on this namespace's loopback.
FAUX=11.0.0.2
MIXTE=11.0.0.3
SIX=(11.0.0.21 11.0.0.22 11.0.0.23 11.0.0.24 11.0.0.25 11.0.0.26)
for a in "$FAUX" "$MIXTE" "${SIX[@]}" 192.168.1.10 10.0.0.1; do ip addr add "$a/32" dev lo; done
ip -6 addr add 64:ff9b:1::1/128 dev lo nodad

scenarios="bye preauth logindisabled refuse application connexions illisible lent bloque autre-nom"
noms=$(for s in $scenarios; do printf '%s.o2switch.net ' "$s"; done)
{
  echo "$FAUX $noms"
  echo "192.168.1.10 prive4.o2switch.net"
  echo "::1 boucle6.o2switch.net"
  echo "::ffff:10.0.0.1 mappee.o2switch.net"
  echo "64:ff9b:1::1 traduite.o2switch.net"
  echo "$MIXTE mixte.o2switch.net"
  echo "::1 mixte.o2switch.net"
  for a in "${SIX[@]}"; do echo "$a six.o2switch.net"; done
} >> /etc/hosts

# shellcheck disable=SC2086
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/faux" $noms
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/autre" ailleurs.test
touch "$T/journal" "$T/ecoute"
python3 "$SRC/tests/environnement/faux_imap.py" "$T/faux.pem" "$T/faux.key" "$T/journal" 993 "$FAUX" \
  "$T/autre.pem" "$T/autre.key" 2>"$T/faux.log" &
faux=$!
# The listeners on the refused addresses, the reachable half of "mixte" and
# the two addresses after the four dead ones.
python3 - "$T/ecoute" "$T/ecoute.pret" 192.168.1.10 ::1 10.0.0.1 64:ff9b:1::1 "$MIXTE" "${SIX[4]}" "${SIX[5]}" <<'PY' &
import socket, sys, threading
journal, pret, adresses = sys.argv[1], sys.argv[2], sys.argv[3:]
def ecouter(s, adresse):
    while True:
        c, _ = s.accept()
        with open(journal, "a") as j:
            j.write(adresse + "\n")
        c.close()
fils = []
for a in adresses:
    s = socket.socket(socket.AF_INET6 if ":" in a else socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((a, 993))
    s.listen()
    fils.append(threading.Thread(target=ecouter, args=(s, a), daemon=True))
for f in fils:
    f.start()
open(pret, "w").close()
threading.Event().wait()
PY
ecoute=$!
trap 'kill $faux $ecoute 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  [ -e "$T/ecoute.pret" ] && (exec 3<>"/dev/tcp/$FAUX/993") 2>/dev/null && break
  sleep 0.1
done

VELTO_FAUX_IMAP_JOURNAL="$T/journal" VELTO_ECOUTE_JOURNAL="$T/ecoute" \
  bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "AnciensMailsFaux.*"
