# The start of the cloud benchmarks against Apache mod_dav over TLS on
# loopback, sourced after tests/environnement/debut_script.sh and the EXIT trap
# that stops Apache, with the name of the run: Apache started, the test keyring,
# CA (the test CA, also SSL_CERT_FILE), BASE (the DAV root), T (the run's
# scratch folder) and DONNEES (alice's files on the server) set. Sourced,
# never run.
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
source "$ENV/trousseau.sh"
CA="$BUILD/essais/ca.pem"
export SSL_CERT_FILE="$CA"
BASE=https://cloud.nuage.test:8443/remote.php/dav
T=$(mktemp -d "$VELTO_ESPACE/banc-$1.XXXXXX")
DONNEES="$VELTO_ESPACE/apache/donnees/alice"
