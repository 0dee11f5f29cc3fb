#!/usr/bin/env bash
# The filter commands against Dovecot's managesieve on 4190 (STARTTLS, what it
# received kept in a raw log), then against our scripted ManageSieve server for
# what Dovecot will not do.
# Usage: sieve_pairs.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
serveur=""
arreter() {
  if [ -n "$serveur" ]; then kill "$serveur" 2>/dev/null || true; wait "$serveur" 2>/dev/null || true; fi
  bash "$ENV/dovecot.sh" arreter
}
trap arreter EXIT
source "$ENV/trousseau.sh"
rc=0

echo "== Dovecot managesieve"
extra=$(mktemp "$VELTO_ESPACE/sieve-extra.XXXXXX")
printf 'protocol sieve {\n  rawlog_dir = %s\n}\n' "$VELTO_ESPACE/dovecot/rawlog-sieve" > "$extra"
bash "$ENV/dovecot.sh" demarrer "$BUILD" "$extra"
mkdir -p "$VELTO_ESPACE/dovecot/rawlog-sieve" && chown nobody:nogroup "$VELTO_ESPACE/dovecot/rawlog-sieve"
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/4190) 2>/dev/null && break; sleep 0.1; done
VELTO_DOVECOT_CONF="$VELTO_ESPACE/dovecot/dovecot.conf" bash "$ENV/gtest_pairs.sh" "$TESTS" 'SieveDovecot.*' || rc=1
bash "$ENV/dovecot.sh" arreter

echo "== scripted ManageSieve server"
T=$(mktemp -d "$VELTO_ESPACE/faux-sieve.XXXXXX")
bash "$ENV/certificat.sh" "$BUILD" "$T/srv" mail.courriel.test
echo normal > "$T/mode"; : > "$T/journal"; mkdir -p "$T/reponses"
python3 "$ENV/faux_sieve.py" "$T/srv.pem" "$T/srv.key" "$T/mode" "$T/reponses" "$T/journal" 2>>"$T/serveur.log" &
serveur=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/4190) 2>/dev/null && break; sleep 0.05; done
VELTO_FAUX_SIEVE_MODE="$T/mode" VELTO_FAUX_SIEVE_REPONSES="$T/reponses" VELTO_FAUX_SIEVE_JOURNAL="$T/journal" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" 'SieveFaux.*' || rc=1
exit $rc
