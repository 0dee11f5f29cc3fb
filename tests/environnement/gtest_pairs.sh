#!/usr/bin/env bash
# Runs the gtest cases a peer needs and fails unless at least one case ran and
# none was skipped, so that a missing environment variable cannot switch them off.
# Usage: gtest_pairs.sh TEST_BINARY FILTER [MORE GTEST ARGUMENTS...]
set -euo pipefail
binaire=$1; filtre=$2; shift 2
rapport=$(mktemp "${VELTO_ESPACE:-${TMPDIR:-/tmp}}/gtest-pairs.XXXXXX.json")
trap 'rm -f "$rapport"' EXIT
rc=0
"$binaire" --gtest_filter="$filtre" --gtest_output="json:$rapport" "$@" || rc=$?
python3 - "$rapport" "$filtre" <<'PY' || rc=1
import json, sys

chemin, filtre = sys.argv[1:3]
try:
    rapport = json.load(open(chemin))
except (OSError, ValueError) as e:
    sys.exit(f"ÉCHEC : pas de rapport des cas « {filtre} » ({e})")
lances, sautes = [], []
for suite in rapport.get("testsuites", []):
    for cas in suite.get("testsuite", []):
        nom = f"{suite['name']}.{cas['name']}"
        if cas.get("status") != "RUN" or cas.get("result") != "COMPLETED":
            sautes.append(nom)
        else:
            lances.append(nom)
for nom in sautes:
    print(f"ÉCHEC : cas sauté ou non lancé : {nom}", file=sys.stderr)
if not lances and not sautes:
    print(f"ÉCHEC : aucun cas ne répond au filtre « {filtre} »", file=sys.stderr)
sys.exit(1 if sautes or not lances else 0)
PY
exit $rc
