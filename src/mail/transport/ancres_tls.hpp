// A certificate store over a PEM list of trust anchors, each certificate parsed
// only when a verification first asks for its subject.
#pragma once

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <string_view>

namespace velto::mail {

struct MagasinAncres {
  X509_STORE* magasin = nullptr;  // owned by the caller
  std::size_t ancres = 0;         // certificates whose subject reads
};

// The store trusts exactly the certificates of `pem` (its CERTIFICATE blocks),
// as if each had been added to it. Only their subjects are read here; a
// certificate is parsed and added the first time a verification looks for an
// issuer of its name. The store is null when it cannot be made.
MagasinAncres magasin_ancres(std::string_view pem);

}  // namespace velto::mail
