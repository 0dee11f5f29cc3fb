#!/usr/bin/env bash
# Submission benchmark against the test Postfix: 50 messages (text, HTML and a
# 1 MiB attachment) from alice to bob, one connection each, sent by our client,
# by python3 smtplib and by swaks with the same bytes in the same run. Reports
# messages/s and MiB/s of the submissions, the time until all 50 are in bob's
# box, and whether ours stays within 1.2 times smtplib's time. Then the peak
# memory of one send with 64 MiB attached and a copy in Sent, beside the size of
# that message as bob received it: first handed to the command dispatcher by a
# small program, then through the running program (test build, its pilot): the
# page makes the 64 MiB and their base64 and calls mail_send over the bridge,
# and the peak of the program's own process is taken from a reset just before
# the call, beside its size before it.
# Usage: bash tests/environnement/espace.sh bash benchmarks/mail/envoi_smtp.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
source "$ENV/attente.sh"
N=50
T=$(mktemp -d "$VELTO_ESPACE/banc-envoi.XXXXXX")
bash "$ENV/dovecot.sh" demarrer "$BUILD"
bash "$ENV/postfix.sh" demarrer "$BUILD"
trap 'bash "$ENV/postfix.sh" arreter || true; bash "$ENV/dovecot.sh" arreter || true' EXIT
source "$ENV/trousseau.sh"
python3 - "$T/message.eml" <<'PY'
import base64, os, sys
piece = base64.encodebytes(os.urandom(1 << 20)).decode().replace("\n", "\r\n")
m = ("From: alice@courriel.test\r\nTo: bob@courriel.test\r\nSubject: Banc\r\n"
     "Date: Wed, 16 Dec 2026 08:00:00 +0000\r\nMessage-ID: <banc@courriel.test>\r\nMIME-Version: 1.0\r\n"
     "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
     "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + "Ligne de texte.\r\n" * 200 +
     "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + "<p>Ligne de texte.</p>\r\n" * 200 + "--a--\r\n"
     "--m\r\nContent-Type: application/octet-stream; name=piece.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
     + piece + "--m--\r\n")
open(sys.argv[1], "w", newline="").write(m)
PY
taille=$(stat -c %s "$T/message.eml")
cat > "$T/par_smtplib.py" <<'PY'
import smtplib, ssl, sys, time
ca, chemin, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
donnees = open(chemin, "rb").read()
ctx = ssl.create_default_context(cafile=ca)
debut = time.monotonic()
for _ in range(n):
    s = smtplib.SMTP("mail.courriel.test", 587, local_hostname="[127.0.0.1]", timeout=60)
    s.starttls(context=ctx)
    s.login("alice@courriel.test", "secret-alice")
    s.sendmail("alice@courriel.test", ["bob@courriel.test"], donnees)
    s.quit()
print(f"{time.monotonic() - debut:.3f}")
PY
boite() { doveadm -c "$VELTO_ESPACE/dovecot/dovecot.conf" -f flow mailbox status -u bob@courriel.test messages INBOX | sed 's/.*messages=//'; }
# One sender: its submission time on stdout, then the wait until all arrived.
mesurer() {  # NAME COMMAND...
  local nom=$1; shift
  local avant debut secondes livre
  avant=$(boite)
  debut=$(date +%s.%N)
  secondes=$("$@")
  while [ "$(boite)" -lt $((avant + N)) ]; do sleep 0.05; done
  livre=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$debut" "$(date +%s.%N)")
  python3 - "$nom" "$secondes" "$livre" "$N" "$taille" <<'PY'
import sys
nom, s, livre, n, taille = sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
print(f"{nom:<10} {s:8.3f} s  {n / s:7.2f} messages/s  {n * taille / s / 1048576:7.2f} MiB/s  tous livrés en {livre} s")
PY
  echo "$secondes" > "$T/$nom.s"
}
swaks_n() {
  local debut; debut=$(date +%s.%N)
  for _ in $(seq $N); do
    swaks --silent 2 --server mail.courriel.test --port 587 --helo '[127.0.0.1]' -tls --tls-verify --tls-ca-path "$CA" \
      --auth PLAIN --auth-user alice@courriel.test --auth-password secret-alice \
      --from alice@courriel.test --to bob@courriel.test --data "@$T/message.eml" >/dev/null
  done
  python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$debut" "$(date +%s.%N)"
}
echo "$N messages de $taille octets, alice → bob par Postfix, une connexion chacun"
mesurer velto "$BUILD/benchmarks/mail/velto_banc_envoi_smtp" "$T/message.eml" $N
mesurer smtplib python3 "$T/par_smtplib.py" "$CA" "$T/message.eml" $N
mesurer swaks swaks_n
python3 - "$(cat "$T/velto.s")" "$(cat "$T/smtplib.s")" <<'PY'
import sys
ratio = float(sys.argv[1]) / float(sys.argv[2])
print(f"velto / smtplib : {ratio:.2f} ({'tenu' if ratio <= 1.2 else 'NON TENU'} : 1.2 au plus)")
PY

/usr/bin/time -v "$BUILD/benchmarks/mail/velto_banc_envoi_gros" 2> "$T/gros.time"
pic=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$T/gros.time")
# taille_recue SUBJECT: the size of that message in bob's INBOX, in $recu.
taille_recue() {
  recu=$(doveadm -c "$VELTO_ESPACE/dovecot/dovecot.conf" fetch -u bob@courriel.test size.physical mailbox INBOX \
    header subject "$1" | sed -n 's/^size.physical: //p')
  [ -n "$recu" ]
}
jusqua taille_recue 'Gros envoi' || true
python3 - "$pic" "$recu" <<'PY'
import sys
pic, recu = int(sys.argv[1]) * 1024, int(sys.argv[2])
print(f"64 Mio joints, copie dans Sent : pic mémoire {pic / 1048576:.1f} Mio, message reçu {recu / 1048576:.1f} Mio,"
      f" rapport {pic / recu:.2f}")
PY

# The same send through the running program.
rapport() {  # PEAK_KIB BEFORE_KIB RECEIVED_BYTES
  python3 - "$@" <<'PY'
import sys
pic, avant, recu = int(sys.argv[1]) * 1024, int(sys.argv[2]) * 1024, int(sys.argv[3])
print(f"64 Mio joints par le programme : pic {pic / 1048576:.1f} Mio, {avant / 1048576:.1f} Mio avant l’appel,"
      f" soit {(pic - avant) / 1048576:.1f} Mio pour l’envoi, rapport {(pic - avant) / recu:.2f} du message reçu")
PY
}
(
  source "$ENV/pilote.sh"
  demarrer_application "$BUILD"
  trap 'kill "$app" 2>/dev/null || true' EXIT
  appel credentials_save "{account: {server: 'https://cloud.nuage.test', username: 'alice@courriel.test',
    user_id: 'Alice', coffre_sous: '', display_name: ''}, password: 'secret-alice'}" >/dev/null
  avant=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$app/status")
  echo 5 > "/proc/$app/clear_refs"
  r=$(js "const n = 64 << 20, b = new Uint8Array(n);
    for (let i = 0; i < n; i++) b[i] = (Math.imul(i, 2654435761) >>> 13) & 255;
    const morceaux = [];
    for (let i = 0; i < n; i += 3 << 15) morceaux.push(btoa(String.fromCharCode.apply(null, b.subarray(i, i + (3 << 15)))));
    try {
      return await velto.invoke('mail_send', {username: 'alice@courriel.test', to: [{email: 'bob@courriel.test'}],
        cc: [], bcc: [], subject: 'Gros envoi par le programme', bodyText: 'Voici le fichier.',
        attachments: [{filename: 'gros.bin', contentBase64: morceaux.join('')}], sentFolder: 'Sent'});
    } catch (e) { return {erreur: String(e)}; }")
  [ "$r" = true ] || { echo "envoi par le programme : $r" >&2; exit 1; }
  pic=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$app/status")
  jusqua taille_recue 'Gros envoi par le programme' || true
  rapport "$pic" "$avant" "$recu"
)
