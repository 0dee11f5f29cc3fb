# Shell helpers of the end-to-end scripts that drive the program through its
# test pilot (VELTO_PILOTE_ESSAIS): $P is the pilot's folder, with the FIFO
# "entree", the answers appended to "sortie" and the request counter "n".
echec() { echo "ÉCHEC : $*" >&2; exit 1; }
attendre() {  # attendre DESCRIPTION COMMANDE... : up to about 15 s
  local quoi="$1"; shift
  for _ in $(seq 150); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echec "$quoi"
}

pilote() {  # pilote JSON-WITHOUT-ID : prints the answer line
  local n; n=$(( $(cat "$P/n") + 1 )); echo "$n" > "$P/n"
  printf '{"id":%d,%s}\n' "$n" "$1" > "$P/entree"
  for _ in $(seq 150); do
    if [ -f "$P/sortie" ] && grep -q "^{\"id\":$n," "$P/sortie"; then grep "^{\"id\":$n," "$P/sortie"; return 0; fi
    sleep 0.1
  done
  echec "pas de réponse du pilote à $1"
}
js() { pilote "\"fenetre\":\"main\",\"js\":$(printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')"; }
