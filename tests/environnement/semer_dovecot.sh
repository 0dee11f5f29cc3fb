# Sourced by the end-to-end scripts: seeds the rig's Dovecot through doveadm save.
#   semer_dovecot CONF USER FOLDER N [BYTES]
# N messages, created in the folder when missing, uid order = date order (the
# Date headers one second apart, the newest a minute ago); with BYTES, bodies of
# about that size.
semer_dovecot() {
  local conf=$1 u=$2 dossier=$3 n=$4 taille=${5:-0} rep
  doveadm -c "$conf" mailbox create -u "$u" "$dossier" 2>/dev/null || true
  rep=$(mktemp -d "${VELTO_ESPACE:-/tmp}/semis.XXXXXX")
  python3 - "$rep" "$dossier" "$n" "$taille" <<'PY'
import email.utils, os, sys, time
rep, dossier, n, taille = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
fin = int(time.time()) - 60
for i in range(1, n + 1):
    corps = f"Corps {i}\r\n" + ("Ligne de remplissage pour la taille du message.\r\n" * (taille // 50))
    m = (f"From: Marie <marie@courriel.test>\r\nTo: alice@courriel.test\r\nSubject: {dossier} {i}\r\n"
         f"Date: {email.utils.formatdate(fin - (n - i))}\r\nMessage-ID: <{dossier.lower()}-{i}@semis>\r\n"
         f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{corps}")
    open(os.path.join(rep, f"{i:06}.eml"), "wb").write(m.encode())
PY
  for f in "$rep"/*.eml; do doveadm -c "$conf" save -u "$u" -m "$dossier" < "$f"; done
  rm -rf "$rep"
}
