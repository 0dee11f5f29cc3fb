#!/usr/bin/env python3
"""Opens a sealed password as the import service would, with the test private key.

Usage: ouvrir_scelle.py PRIVATE_KEY_PEM DOMAIN_LABEL KEY_LABEL < requests.json
Each request of the JSON array holds the sealed object under "objet" and the
values of the seven parts ("phase", "role", "utilisateur", "source",
"destination", "t"). Prints one line per request: "ouvert:" and the hex of the
password's bytes, or "refus" when the tag check fails.
"""
import base64
import json
import struct
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64(texte):
    return base64.b64decode(texte, validate=True)


def ouvrir(privee, domaine, etiquette, demande):
    objet = demande["objet"]
    service = privee.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    ephemere = b64(objet["cle"])
    partage = privee.exchange(X25519PublicKey.from_public_bytes(ephemere))
    cle = HKDF(algorithm=hashes.SHA256(), length=32, salt=domaine,
               info=etiquette + ephemere + service).derive(partage)
    parties = [domaine] + [demande[k].encode() for k in ("phase", "role", "utilisateur", "source", "destination")]
    parties.append(str(demande["t"]).encode())
    aad = b"".join(struct.pack(">I", len(p)) + p for p in parties)
    try:
        clair = AESGCM(cle).decrypt(b64(objet["nonce"]), b64(objet["chiffre"]), aad)
    except InvalidTag:
        return "refus"
    return "ouvert:" + clair.hex()


def main():
    cle_privee_pem, domaine, etiquette = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    privee = serialization.load_pem_private_key(open(cle_privee_pem, "rb").read(), password=None)
    for demande in json.load(sys.stdin):
        print(ouvrir(privee, domaine, etiquette, demande))


if __name__ == "__main__":
    main()
