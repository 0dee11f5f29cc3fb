#!/usr/bin/env bash
# Signing out while the mail copy is being made or read, in the running program
# through its test pilot, against a real Dovecot and gnome-keyring: a fresh
# list started 0 to 50 ms before the account is forgotten, while the worker's
# pass that a folder listing woke copies the box, or once it has copied it (the
# list then refreshes INBOX from the copy), never leaves the copy's files or
# its keyring key behind; the account saved again gets a new copy.
# Usage: copie_oubli_programme.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"
source "$ENV/cas_dovecot.sh"
source "$ENV/trousseau.sh"
source "$ENV/pilote.sh"
trap 'arreter_pilote; bash "$ENV/dovecot.sh" arreter || true' EXIT
command -v secret-tool >/dev/null || echec "secret-tool absent"

bash "$ENV/dovecot.sh" demarrer "$BUILD"
# Many small folders: the worker's box loop lasts long enough for the forget
# to land inside it.
semer_dovecot "$D/dovecot.conf" alice@courriel.test INBOX 30
for i in $(seq -w 1 12); do semer_dovecot "$D/dovecot.conf" alice@courriel.test "Dossier$i" 2; done
demarrer_application "$BUILD"
C="$XDG_DATA_HOME/fr.veltosuite.desktop/cache-mail"
SERVEUR=https://cloud.nuage.test
COMPTE="{server: '$SERVEUR', username: 'alice@courriel.test'}"

cle_presente() { secret-tool lookup service fr.veltosuite.desktop username cache-mail >/dev/null 2>&1; }
etat() { appel mail_cache_etat '{boites: ["alice@courriel.test"]}'; }
# Every folder's headers are in the copy (its bodies may still be coming).
entetes_copiees() { jq -e '.messages == 54' <<<"$(etat)" >/dev/null; }
passe_finie() { jq -e '.enCours == false' <<<"$(etat)" >/dev/null; }
LISTE="velto.invoke('mail_list_messages', {username: 'alice@courriel.test', folder: 'INBOX', limit: 10, offset: 0,
  fresh: true}).then(r => r.length, e => String(e))"
# The list, then the forget ECART ms after it; both answers.
LISTE_PUIS_OUBLI='const liste = '"$LISTE"';
  await new Promise(f => setTimeout(f, ECART));
  const oubli = velto.invoke("credentials_clear", '"$COMPTE"').then(r => r, e => String(e));
  return [await liste, await oubli]'

for tour in $(seq 0 19); do
  ecart=$(((tour * 37) % 51))
  appel credentials_save "{account: {server: '$SERVEUR', username: 'alice@courriel.test',
    user_id: 'Alice', coffre_sous: '', display_name: ''}, password: 'secret-alice'}" >/dev/null
  if [ $((tour % 2)) = 0 ]; then
    quand="pendant la passe"
    r=$(js "const dossiers = await velto.invoke('mail_list_folders', {username: 'alice@courriel.test'});
      if (!Array.isArray(dossiers)) return ['dossiers', dossiers];
      ${LISTE_PUIS_OUBLI//ECART/$ecart}")
  else
    quand="copie faite"
    appel mail_list_folders '{username: "alice@courriel.test"}' | jq -e 'length >= 13' >/dev/null \
      || echec "tour $tour : les dossiers"
    attendre "tour $tour : la copie n’est pas faite" entetes_copiees
    cle_presente || echec "tour $tour : la copie faite, sa clé n’est pas dans le trousseau"
    r=$(js "${LISTE_PUIS_OUBLI//ECART/$ecart}")
  fi
  jq -e '.[1] == null' <<<"$r" >/dev/null || echec "tour $tour ($quand, $ecart ms) : $r"
  # A pass the forget cut short ends on its own: the files are judged after it.
  attendre "tour $tour : la passe ne finit pas" passe_finie
  for f in courrier.sqlite3 courrier.sqlite3-wal courrier.sqlite3-shm; do
    [ ! -e "$C/$f" ] || echec "tour $tour ($quand, $ecart ms) : $f est là après l’oubli (liste : $r)"
  done
  ! cle_presente || echec "tour $tour ($quand, $ecart ms) : la clé « cache-mail » est dans le trousseau après l’oubli"
done
echo "copie_oubli_programme : tout est passé"
