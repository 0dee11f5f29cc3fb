// Sealing of passwords for the old-mail import service, on OpenSSL.
#include "anciens_mails/enveloppe.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "velto/reglages.hpp"

namespace velto::anciens_mails {

namespace {

// Taking the OpenSSL release function as a template argument makes the deleter stateless, and
// every early return below frees its handles.
template <auto liberer>
struct Liberer {
  template <typename T>
  void operator()(T* p) const { liberer(p); }
};
using Cle = std::unique_ptr<EVP_PKEY, Liberer<EVP_PKEY_free>>;
using CtxCle = std::unique_ptr<EVP_PKEY_CTX, Liberer<EVP_PKEY_CTX_free>>;
using CtxChiffre = std::unique_ptr<EVP_CIPHER_CTX, Liberer<EVP_CIPHER_CTX_free>>;

// Bytes wiped when released: the shared secret and the derived key.
template <std::size_t N>
struct Secret {
  std::array<unsigned char, N> octets{};
  ~Secret() { OPENSSL_cleanse(octets.data(), N); }
};

// These words enter the associated data, so the service must use the same spelling: a different
// one makes decryption fail.
std::string_view texte_phase(PhaseService p) { return p == PhaseService::Preparer ? "preparer" : "lancer"; }
std::string_view texte_role(RoleMotDePasse r) { return r == RoleMotDePasse::Source ? "source" : "destination"; }

// A view, not a copy: the bytes must outlive its use.
std::string_view en_texte(const unsigned char* o, std::size_t n) { return {reinterpret_cast<const char*>(o), n}; }

// Makes a new X25519 pair on each call; any failing step gives a null Cle, which the caller tests.
Cle cle_ephemere() {
  CtxCle ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  EVP_PKEY* cle = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &cle) != 1) return nullptr;
  return Cle(cle);
}

// X25519 between the ephemeral private key and the service key; a low-order
// service key gives no secret and fails.
bool accord(EVP_PKEY* privee, const CleService& service, Secret<32>& secret) {
  Cle pair(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, service.data(), service.size()));
  if (!pair) return false;
  CtxCle ctx(EVP_PKEY_CTX_new(privee, nullptr));
  // Goes in as the buffer's size and comes back as the length written, hence the final comparison.
  std::size_t n = secret.octets.size();
  return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), pair.get()) == 1 &&
         EVP_PKEY_derive(ctx.get(), secret.octets.data(), &n) == 1 && n == secret.octets.size();
}

bool hkdf(std::string_view sel, const Secret<32>& entree, std::string_view info, Secret<32>& sortie) {
  // The shared secret is the HKDF input, sel its salt, and info ties the derived key to its
  // context.
  return hkdf_sha256(sel, en_texte(entree.octets.data(), entree.octets.size()), info, sortie.octets);
}

// AES-256-GCM in place in a buffer of the password's length plus the tag,
// wiped when the encryption fails.
std::optional<std::vector<unsigned char>> chiffrer(const Secret<32>& cle, const unsigned char* nonce,
                                                   std::string_view aad, std::string_view clair) {
  // GCM ciphertext is as long as the plaintext, so the tag starts at clair.size(): a 12-byte
  // password fills bytes 0 to 11 and the tag follows.
  std::vector<unsigned char> tampon(clair.size() + OCTETS_ETIQUETTE_GCM);
  std::memcpy(tampon.data(), clair.data(), clair.size());
  CtxChiffre ctx(EVP_CIPHER_CTX_new());
  int n = 0, fin = 0;
  // The order is fixed by GCM: key and nonce, associated data (a null output marks it as such),
  // text, final, and the tag, which exists only after the final step. No nonce length is set, so
  // OpenSSL's default of 12 bytes applies and the nonce must have that length.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, cle.octets.data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                              int(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), tampon.data(), &n, tampon.data(), int(clair.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), tampon.data() + n, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(OCTETS_ETIQUETTE_GCM),
                                tampon.data() + clair.size()) == 1;
  if (!ok) {
    OPENSSL_cleanse(tampon.data(), tampon.size());
    return std::nullopt;
  }
  return tampon;
}

}  // namespace

Json MotDePasseChiffre::en_json() const {
  Json j = Json::object();
  j["chiffre"] = chiffre;
  j["cle"] = cle;
  j["nonce"] = nonce;
  j["t"] = t;
  j["v"] = v;
  return j;
}

Resultat<CleService> cle_publique_depuis_texte(std::string_view texte) {
  auto octets = base64_decoder(texte);
  // The length is checked before the copy, which reads a whole key's worth of bytes from the
  // decoded text.
  if (!octets || octets->size() != OCTETS_CLE_X25519) return std::unexpected(erreur_generique());
  CleService r;
  std::memcpy(r.data(), octets->data(), r.size());
  return r;
}

Resultat<CleService> cle_publique_service() { return cle_publique_depuis_texte(reglages::cle_publique_service_import); }

std::optional<std::string> donnees_associees(std::string_view etiquette_domaine, const ParametresScellement& p) {
  // Named because the loop below views it; the time goes in as decimal text, like the other
  // fields.
  std::string t = fmt::format("{}", p.t);
  std::string r;
  // Each field is preceded by its length, so "ab" then "c" cannot give the same bytes as "a" then
  // "bc". The service must rebuild the same fields in the same order, or the tag will not verify.
  for (std::string_view partie : {etiquette_domaine, texte_phase(p.phase), texte_role(p.role),
                                  std::string_view(p.utilisateur), std::string_view(p.adresse_source),
                                  std::string_view(p.adresse_destination), std::string_view(t)}) {
    // Refuses a field whose length does not fit in four bytes rather than writing a truncated one.
    if (partie.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    auto n = std::uint32_t(partie.size());
    // Big-endian length: "lancer" is preceded by 00 00 00 06, and a 300-byte field by 00 00 01 2C.
    for (int decalage : {24, 16, 8, 0}) r += static_cast<char>((n >> decalage) & 0xFF);
    r += partie;
  }
  return r;
}

Resultat<MotDePasseChiffre> sceller_mot_de_passe(const MotDePasse& mot_de_passe, const ParametresScellement& p,
                                                 const CleService& cle_service) {
  const auto echec = [] { return std::unexpected(erreur_generique()); };
  constexpr std::string_view domaine = reglages::etiquette_domaine_scellement;
  constexpr std::string_view etiquette_cle = reglages::etiquette_cle_scellement;
  // A build without the service's labels seals nothing.
  if (domaine.size() != LONGUEUR_ETIQUETTE_DOMAINE || etiquette_cle.size() != LONGUEUR_ETIQUETTE_CLE) return echec();
  // 1-3: the ephemeral key, the nonce, the ephemeral public key.
  Cle privee = cle_ephemere();
  // The nonce is drawn anew for every sealing, as is the key pair, so two sealings of the same
  // password give different results.
  std::array<unsigned char, OCTETS_NONCE> nonce{};
  std::array<unsigned char, OCTETS_CLE_X25519> publique{};
  std::size_t n = publique.size();
  if (!privee || RAND_bytes(nonce.data(), int(nonce.size())) != 1 ||
      EVP_PKEY_get_raw_public_key(privee.get(), publique.data(), &n) != 1 || n != publique.size())
    return echec();
  // 4-5: the associated data.
  auto aad = donnees_associees(domaine, p);
  if (!aad) return echec();
  // 6: the agreement; the private key serves it alone.
  Secret<32> partage;
  // The outcome is kept aside so that the private key is released on success and failure alike
  // before anything else happens.
  bool accorde = accord(privee.get(), cle_service, partage);
  privee.reset();
  if (!accorde) return echec();
  // 7: the encryption key.
  std::string info(etiquette_cle);
  // Both public keys enter the derivation, the ephemeral one first; the service has to join label
  // and keys in this order to reach the same key. The domain label serves as the salt and is also
  // the first field of the associated data.
  info += en_texte(publique.data(), publique.size());
  info += en_texte(cle_service.data(), cle_service.size());
  Secret<32> cle;
  if (!hkdf(domaine, partage, info, cle)) return echec();
  // 8-9: the ciphertext and the object.
  auto chiffre = chiffrer(cle, nonce.data(), *aad, mot_de_passe.vue());
  if (!chiffre) return echec();
  // The ephemeral public key travels with the ciphertext because the service needs it to compute
  // the same shared secret. p.t is the value already bound in the associated data, so changing it
  // in transit makes the tag fail.
  return MotDePasseChiffre{base64_encoder(en_texte(chiffre->data(), chiffre->size())),
                           base64_encoder(en_texte(publique.data(), publique.size())),
                           base64_encoder(en_texte(nonce.data(), nonce.size())), p.t, VERSION_SCELLEMENT};
}

}  // namespace velto::anciens_mails
