// A certificate store over a PEM list of trust anchors, each certificate parsed
// only when a verification first asks for its subject.
#include "mail/transport/ancres_tls.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commun/base64.hpp"

namespace velto::mail {

namespace {

struct Ancre {
  std::string der;
  X509_NAME* sujet = nullptr;
  X509* certificat = nullptr;  // parsed on the first demand for its subject, then kept
};

struct Ancres {
  std::vector<Ancre> liste;
  std::mutex verrou;  // over the parsing of `certificat`
  ~Ancres() {
    for (auto& a : liste) {
      X509_NAME_free(a.sujet);
      X509_free(a.certificat);
    }
  }
};

// The DER of every CERTIFICATE block of a PEM text whose body decodes.
std::vector<std::string> blocs_der(std::string_view pem) {
  constexpr std::string_view debut = "-----BEGIN CERTIFICATE-----", fin = "-----END CERTIFICATE-----";
  std::vector<std::string> ders;
  for (auto p = pem.find(debut); p != std::string_view::npos; p = pem.find(debut, p)) {
    p += debut.size();
    const auto q = pem.find(fin, p);
    if (q == std::string_view::npos) break;
    std::string corps;
    for (char c : pem.substr(p, q - p))
      if (!std::isspace(static_cast<unsigned char>(c))) corps += c;
    if (auto der = base64_decoder(corps)) ders.push_back(std::move(*der));
    p = q + fin.size();
  }
  return ders;
}

// One DER element taken from the front of `s`: `tout` the whole element.
bool element_der(std::string_view& s, std::string_view& tout, std::string_view& contenu) {
  if (s.size() < 2) return false;
  std::size_t n = static_cast<unsigned char>(s[1]), entete = 2;
  if (n & 0x80) {
    const std::size_t k = n & 0x7f;
    if (k == 0 || k > 4 || s.size() < 2 + k) return false;
    n = 0;
    for (std::size_t i = 0; i < k; ++i) n = n << 8 | static_cast<unsigned char>(s[2 + i]);
    entete += k;
  }
  if (s.size() - entete < n) return false;
  tout = s.substr(0, entete + n);
  contenu = s.substr(entete, n);
  s.remove_prefix(entete + n);
  return true;
}

// The subject of a DER certificate: the field after the serial number, the
// signature algorithm, the issuer and the validity (an explicit version first
// is skipped). Null when the structure does not read.
X509_NAME* sujet_du_certificat(std::string_view der) {
  std::string_view tout, certificat, tbs, champ;
  if (!element_der(der, tout, certificat) || !element_der(certificat, tout, tbs)) return nullptr;
  constexpr unsigned char version = 0xa0;
  if (!tbs.empty() && static_cast<unsigned char>(tbs[0]) == version && !element_der(tbs, tout, champ)) return nullptr;
  for (int i = 0; i < 5; ++i)
    if (!element_der(tbs, tout, champ)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(tout.data());
  return d2i_X509_NAME(nullptr, &p, static_cast<long>(tout.size()));
}

// The store asks when its cache holds no certificate of that subject: every
// anchor of the name joins the store, and the first is the answer. Subjects
// compare as the store compares them (their canonical forms).
int par_sujet(X509_LOOKUP* l, X509_LOOKUP_TYPE type, const X509_NAME* nom, X509_OBJECT* ret) {
  auto* ancres = static_cast<Ancres*>(X509_LOOKUP_get_method_data(l));
  X509_STORE* magasin = X509_LOOKUP_get_store(l);
  if (type != X509_LU_X509 || !ancres || !magasin) return 0;
  X509* reponse = nullptr;
  std::lock_guard garde(ancres->verrou);
  for (auto& a : ancres->liste) {
    if (X509_NAME_cmp(a.sujet, nom) != 0) continue;
    if (!a.certificat) {
      const auto* p = reinterpret_cast<const unsigned char*>(a.der.data());
      ERR_set_mark();
      X509* c = d2i_X509(nullptr, &p, static_cast<long>(a.der.size()));
      if (c && X509_STORE_add_cert(magasin, c) != 1) {
        X509_free(c);
        c = nullptr;
      }
      ERR_pop_to_mark();
      if (!c) continue;
      a.certificat = c;
    }
    if (!reponse) reponse = a.certificat;
  }
  // The answer takes a reference of its own; the store keeps the anchor for
  // its whole life anyway.
  return reponse && X509_OBJECT_set1_X509(ret, reponse) == 1 ? 1 : 0;
}

void liberer(X509_LOOKUP* l) { delete static_cast<Ancres*>(X509_LOOKUP_get_method_data(l)); }

X509_LOOKUP_METHOD* methode() {
  static X509_LOOKUP_METHOD* m = [] {
    X509_LOOKUP_METHOD* r = X509_LOOKUP_meth_new("ancres-integrees");
    if (r) {
      X509_LOOKUP_meth_set_get_by_subject(r, par_sujet);
      X509_LOOKUP_meth_set_free(r, liberer);
    }
    return r;
  }();
  return m;
}

}  // namespace

MagasinAncres magasin_ancres(std::string_view pem) {
  auto ancres = std::make_unique<Ancres>();
  for (auto& der : blocs_der(pem))
    if (X509_NAME* sujet = sujet_du_certificat(der)) ancres->liste.push_back({std::move(der), sujet, nullptr});
  ERR_clear_error();
  MagasinAncres r;
  r.ancres = ancres->liste.size();
  X509_LOOKUP_METHOD* m = methode();
  X509_STORE* magasin = m ? X509_STORE_new() : nullptr;
  if (!magasin) return r;
  X509_LOOKUP* l = X509_STORE_add_lookup(magasin, m);
  if (!l || X509_LOOKUP_set_method_data(l, ancres.get()) != 1) {
    X509_STORE_free(magasin);
    return r;
  }
  (void)ancres.release();  // freed with the lookup
  r.magasin = magasin;
  return r;
}

}  // namespace velto::mail
