// The store over the built-in trust anchors: verifications against it end as
// they would against a store holding every anchor, and its anchor count.
#include "mail/transport/ancres_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velto::mail {
namespace {

using Cle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificat = std::unique_ptr<X509, decltype(&X509_free)>;
using Nom = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

// Each call generates a new key, so two certificates share a key only where a test passes the same
// one twice, as it does for `a` and `a_imprimable`.
Cle cle() { return Cle(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// The name CN=`cn`, its text in the ASN.1 string type `type`.
Nom nom(const std::string& cn, int type = MBSTRING_UTF8) {
  Nom n(X509_NAME_new(), X509_NAME_free);
  // An MBSTRING type lets OpenSSL pick the ASN.1 string type, while V_ASN1_PRINTABLESTRING is
  // stored as asked; that is how two names with the same text get different encodings. The first
  // -1 has the length measured from the terminating zero.
  X509_NAME_add_entry_by_txt(n.get(), "CN", type, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return n;
}

void extension(X509* c, X509* emetteur, int nid, const char* valeur) {
  X509V3_CTX v3;
  // `v3` starts uninitialised, so its configuration database pointer has to be cleared before
  // OpenSSL reads the context.
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, emetteur, c, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, valeur);
  // X509_add_ext stores its own copy, which leaves `e` to be freed here.
  X509_add_ext(c, e, -1);
  X509_EXTENSION_free(e);
}

// A certificate of `sujet` and `cle`, signed by `emetteur` and its key (itself
// when null), with the key identifiers that public authorities carry, or
// none of them for a version 1 certificate.
Certificat certificat(const X509_NAME* sujet, EVP_PKEY* cle, X509* emetteur, EVP_PKEY* cle_emetteur,
                      bool autorite, bool version_1 = false) {
  // The counter runs across the whole process, so `a` and `a2`, which carry the same issuer name,
  // still differ by serial number.
  static long serie = 1;
  Certificat c(X509_new(), X509_free);
  // The version field counts from zero: 0 means version 1 and 2 means version 3. Extensions exist
  // only in version 3, hence the test further down.
  X509_set_version(c.get(), version_1 ? 0 : 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serie++);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400);
  X509_set_subject_name(c.get(), sujet);
  X509_set_issuer_name(c.get(), emetteur ? X509_get_subject_name(emetteur) : sujet);
  X509_set_pubkey(c.get(), cle);
  if (!version_1) {
    if (autorite) {
      extension(c.get(), c.get(), NID_basic_constraints, "critical,CA:TRUE");
      // "hash" is computed from the subject's public key, so the key must already be set. An
      // authority needs this identifier before it issues anything, because "keyid:always" copies
      // it from the issuer.
      extension(c.get(), c.get(), NID_subject_key_identifier, "hash");
    }
    if (emetteur) extension(c.get(), emetteur, NID_authority_key_identifier, "keyid:always");
  }
  // The signature covers all the fields and extensions, so nothing may be changed after this step.
  X509_sign(c.get(), emetteur ? cle_emetteur : cle, EVP_sha256());
  return c;
}

std::string pem(const std::vector<X509*>& certificats) {
  BIO* b = BIO_new(BIO_s_mem());
  for (X509* c : certificats) PEM_write_bio_X509(b, c);
  char* p = nullptr;
  const long n = BIO_get_mem_data(b, &p);
  // `p` points into the buffer owned by the BIO and has no terminating zero, so the text is copied
  // by length before the BIO is freed.
  std::string r(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return r;
}

// The verification error of `feuille` against `magasin` (0 when it verifies).
int verifier(X509_STORE* magasin, X509* feuille) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  // The last argument would hold intermediate certificates; with none, the issuer of `feuille` can
  // come only from `magasin`.
  X509_STORE_CTX_init(ctx, magasin, feuille, nullptr);
  const int ok = X509_verify_cert(ctx);
  // X509_verify_cert returns 1 on success and 0 or a negative value otherwise. The error code
  // belongs to the context and must be read before it is freed.
  const int erreur = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  return erreur;
}

// Each leaf is verified twice, against the store made by magasin_ancres and against one filled in
// advance. Both must give the same error code, so a rejection for a different reason also fails
// the test.
TEST(AncresTls, VerificationCommeAvecToutesLesAncres) {
  auto ka = cle(), ka2 = cle(), kb = cle(), kv1 = cle(), kc = cle(), kf = cle();
  auto na = nom("Autorite A"), nb = nom("Autorite B"), nv1 = nom("Autorite V1"), nc = nom("Autorite C");
  // The same name written as a PrintableString: canonically equal to `na`.
  auto na_imprimable = nom("Autorite A", V_ASN1_PRINTABLESTRING);
  auto a = certificat(na.get(), ka.get(), nullptr, nullptr, true);
  auto a2 = certificat(na.get(), ka2.get(), nullptr, nullptr, true);  // same subject, another key
  // This one is left out of `liste`. A leaf issued from it carries the PrintableString name but is
  // signed with `ka`, so it has to be matched to `a` despite the other encoding.
  auto a_imprimable = certificat(na_imprimable.get(), ka.get(), nullptr, nullptr, true);
  auto b = certificat(nb.get(), kb.get(), nullptr, nullptr, true);
  auto v1 = certificat(nv1.get(), kv1.get(), nullptr, nullptr, true, true);
  auto c = certificat(nc.get(), kc.get(), nullptr, nullptr, true);
  // A leaf issued from this one names Autorite B but is signed with `kc`, so finding an anchor by
  // name alone must not be enough.
  auto faux_b = certificat(nb.get(), kc.get(), nullptr, nullptr, true);  // B's name, another key
  const std::string liste = pem({a.get(), a2.get(), b.get(), v1.get()});
  // The same anchors, each parsed and added beforehand.
  X509_STORE* tous = X509_STORE_new();
  // The store takes its own reference to each certificate, and the smart pointers keep theirs.
  for (X509* x : {a.get(), a2.get(), b.get(), v1.get()}) X509_STORE_add_cert(tous, x);
  auto nf = nom("mail.courriel.test");
  struct Cas {
    const char* quoi;
    X509* emetteur;
    EVP_PKEY* cle;
    bool verifiee;
  } cas[] = {
      {"émise par la première ancre d’un nom", a.get(), ka.get(), true},
      {"émise par la seconde ancre du même nom", a2.get(), ka2.get(), true},
      {"émise par une ancre plus loin dans la liste", b.get(), kb.get(), true},
      {"émise par une ancre de version 1", v1.get(), kv1.get(), true},
      {"nom de l’émetteur écrit autrement", a_imprimable.get(), ka.get(), true},
      {"émetteur absent de la liste", c.get(), kc.get(), false},
      {"nom d’une ancre, clé d’aucune", faux_b.get(), kc.get(), false},
  };
  for (const auto& k : cas) {
    auto feuille = certificat(nf.get(), kf.get(), k.emetteur, k.cle, false);
    // A new store for each case keeps an anchor found for one leaf from helping the next.
    auto m = magasin_ancres(liste);
    ASSERT_NE(m.magasin, nullptr);
    const int erreur = verifier(m.magasin, feuille.get());
    EXPECT_EQ(erreur == X509_V_OK, k.verifiee) << k.quoi << " : " << X509_verify_cert_error_string(erreur);
    EXPECT_EQ(erreur, verifier(tous, feuille.get())) << k.quoi;
    X509_STORE_free(m.magasin);
  }
  X509_STORE_free(tous);
}

TEST(AncresTls, AncresComptees) {
  auto k = cle();
  auto na = nom("Autorite A"), nb = nom("Autorite B");
  auto a = certificat(na.get(), k.get(), nullptr, nullptr, true);
  auto b = certificat(nb.get(), k.get(), nullptr, nullptr, true);
  const std::string deux = pem({a.get(), b.get()});
  // A block counts only if it yields a certificate: the third text has proper markers yet gives 0.
  // In the last two, a bad block before the good pair, or an unfinished one after it, leaves the
  // count at 2.
  struct Cas {
    std::string pem;
    std::size_t ancres;
  } cas[] = {
      {"", 0},
      {"du texte sans certificat\n", 0},
      {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", 0},
      {"-----BEGIN CERTIFICATE-----\npas du base64\n-----END CERTIFICATE-----\n" + deux, 2},
      {"# deux autorités\n" + deux + "-----BEGIN CERTIFICATE-----\nsans fin", 2},
  };
  for (const auto& c : cas) {
    auto m = magasin_ancres(c.pem);
    EXPECT_EQ(m.ancres, c.ancres) << c.pem;
    X509_STORE_free(m.magasin);
  }
}

}  // namespace
}  // namespace velto::mail
