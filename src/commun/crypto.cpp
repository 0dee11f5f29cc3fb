/*
 * Seals and opens records with AES-256-GCM, draws random bytes and computes SHA-256, HMAC and HKDF
 * through OpenSSL. Each sealing ends in `sceller_avec_nonce_par_genre`, which puts nonce,
 * ciphertext and tag in one string; the variants that answer a text only translate its failure
 * kind. Opening goes through `OuvreurScelle`, which keeps a keyed cipher from one record to the
 * next; `ouvrir_scelle` makes one for a single record. The draws share one atomic counter, through
 * which tests make them fail.
 */
#include "commun/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velto {

namespace {

// The draws still allowed before the source fails (tests); -1: no failure.
std::atomic<long long>& tirages_permis() {
  static std::atomic<long long> n{-1};
  return n;
}

// Uses up one allowed draw. With the counter at 2, two calls bring it to 1 then 0 and pass; the
// third sees 0 and fails, as do those after it, since 0 is never decremented. A negative counter
// skips the loop and stays as it is.
bool tirage_permis() {
  auto& n = tirages_permis();
  long long v = n.load();
  while (v >= 0) {
    if (v == 0) return false;
    // A failed exchange reloads `v`, so the loop judges the fresh value: two threads cannot both
    // take the last draw.
    if (n.compare_exchange_weak(v, v - 1)) return true;
  }
  return true;
}

}  // namespace

// The counter belongs to the whole process, so the limit also reaches draws made by other threads.
TiragesEnEchecPourEssais::TiragesEnEchecPourEssais(unsigned reussis) { tirages_permis() = reussis; }
TiragesEnEchecPourEssais::~TiragesEnEchecPourEssais() { tirages_permis() = -1; }

Resultat<std::string> octets_aleatoires(std::size_t n) {
  std::string r(n, '\0');
  // The permission is taken first, so a draw of zero bytes counts against the limit too, though it
  // never calls RAND_bytes.
  if (!tirage_permis() || (n && RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), int(n)) != 1))
    return std::unexpected(std::string(TEXTE_TIRAGE_IMPOSSIBLE));
  return r;
}

Resultat<std::uint64_t> u64_aleatoire() {
  auto o = octets_aleatoires(8);
  if (!o) return std::unexpected(o.error());
  std::uint64_t v;
  // Copied in the machine's byte order, which does not matter for a random value; memcpy avoids
  // reading the string through a misaligned pointer.
  std::memcpy(&v, o->data(), 8);
  return v;
}

namespace {
struct LibererCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, LibererCtx>;
const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

std::string_view texte_echec(EchecScellement e) {
  switch (e) {
    case EchecScellement::Tirage:
      return TEXTE_TIRAGE_IMPOSSIBLE;
    case EchecScellement::Cle:
      return TEXTE_CLE_INVALIDE;
    case EchecScellement::Chiffrement:
      // Leaves the switch for the last return, so the function has a text to answer on every path.
      break;
  }
  return TEXTE_CHIFFREMENT_IMPOSSIBLE;
}

std::expected<std::string, EchecScellement> sceller_par_genre(std::string_view cle, std::string_view clair,
                                                              std::string_view aad) {
  // Drawn before the key is looked at: when both would fail, the caller gets `Tirage`, not `Cle`.
  auto nonce = octets_aleatoires(12);
  if (!nonce) return std::unexpected(EchecScellement::Tirage);
  return sceller_avec_nonce_par_genre(cle, *nonce, clair, aad);
}

// The caller must never give the same nonce twice under one key: GCM then loses both secrecy and
// authenticity. For 5 bytes of clear text the result has 12 + 5 + 16 = 33 bytes: nonce at 0,
// ciphertext at 12, tag at 17.
std::expected<std::string, EchecScellement> sceller_avec_nonce_par_genre(std::string_view cle,
                                                                         std::string_view nonce,
                                                                         std::string_view clair,
                                                                         std::string_view aad) {
  const auto echec = [](EchecScellement e) { return std::unexpected(e); };
  if (nonce.size() != 12) return echec(EchecScellement::Chiffrement);
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The cipher is chosen without its key so that a failure here is told apart from a refused key
  // below. GCM's default nonce length is already 12, so none is set.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1)
    return echec(EchecScellement::Chiffrement);
  // The size is tested first because OpenSSL gets only a pointer and would read 32 bytes whatever
  // the view holds.
  if (cle.size() != 32 || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(cle), u(nonce)) != 1)
    return echec(EchecScellement::Cle);
  int n = 0;
  std::string sortie(nonce);
  sortie.resize(12 + clair.size() + 16);
  // Taken after the resize, which may move the buffer.
  auto* dst = reinterpret_cast<unsigned char*>(sortie.data()) + 12;
  // With a null output the associated data is authenticated but not written out. It must come
  // before the clear text, whose call then overwrites `n`.
  if ((!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, u(aad), int(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, u(clair), int(clair.size())) != 1)
    return echec(EchecScellement::Chiffrement);
  int fin = 0;
  // The tag exists only once the encryption is finished. GCM adds no padding, so the tag follows
  // right after `clair.size()` bytes.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + clair.size()) != 1)
    return echec(EchecScellement::Chiffrement);
  return sortie;
}

namespace {
std::expected<std::string, std::string> en_texte(std::expected<std::string, EchecScellement> r) {
  if (!r) return std::unexpected(std::string(texte_echec(r.error())));
  return std::move(*r);
}
}  // namespace

std::expected<std::string, std::string> sceller(std::string_view cle, std::string_view clair,
                                                std::string_view aad) {
  return en_texte(sceller_par_genre(cle, clair, aad));
}

std::expected<std::string, std::string> sceller_avec_nonce(std::string_view cle, std::string_view nonce,
                                                           std::string_view clair, std::string_view aad) {
  return en_texte(sceller_avec_nonce_par_genre(cle, nonce, clair, aad));
}

struct OuvreurScelle::Contexte {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const char* refus = nullptr;  // why every opening fails, when the cipher did not take the key
  ~Contexte() { EVP_CIPHER_CTX_free(ctx); }
};

// A constructor has no result to answer with, so a failure is kept in `refus` and returned by each
// call to `ouvrir`. The key is set here without a nonce, which comes with each record.
OuvreurScelle::OuvreurScelle(std::string_view cle) : contexte_(new Contexte) {
  if (cle.size() != 32)
    contexte_->refus = "clé de scellement invalide";
  else if (!contexte_->ctx || EVP_DecryptInit_ex(contexte_->ctx, EVP_aes_256_gcm(), nullptr, u(cle), nullptr) != 1)
    contexte_->refus = "ouverture impossible";
}

OuvreurScelle::~OuvreurScelle() { delete contexte_; }

std::expected<std::string, std::string> OuvreurScelle::ouvrir(std::string_view scelle, std::string_view aad) {
  if (contexte_->refus) return std::unexpected(contexte_->refus);
  // 28 is the 12-byte nonce plus the 16-byte tag, the size of a sealed empty text. Anything
  // shorter would make the subtraction below wrap around.
  if (scelle.size() < 28) return std::unexpected("contenu scellé trop court");
  EVP_CIPHER_CTX* ctx = contexte_->ctx;
  std::string_view nonce = scelle.substr(0, 12);
  std::string_view chiffre = scelle.substr(12, scelle.size() - 28);
  // A copy, because the call that sets the tag takes a non-const pointer.
  std::string etiquette(scelle.substr(scelle.size() - 16));
  std::string clair(chiffre.size(), '\0');
  int n = 0;
  auto* dst = reinterpret_cast<unsigned char*>(clair.data());
  // A new nonce on the cipher already keyed.
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, u(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx, nullptr, &n, u(aad), int(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx, dst, &n, u(chiffre), int(chiffre.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, etiquette.data()) != 1)
    return std::unexpected("ouverture impossible");
  int fin = 0;
  // The tag is checked only here. What `clair` holds before this point is unauthenticated and must
  // not leave the function; on failure it is dropped.
  if (EVP_DecryptFinal_ex(ctx, dst + n, &fin) != 1) return std::unexpected("contenu scellé altéré ou clé incorrecte");
  return clair;
}

std::expected<std::string, std::string> ouvrir_scelle(std::string_view cle, std::string_view scelle,
                                                      std::string_view aad) {
  // The same refusals, in the same order, as the opener would give, made before a cipher is set up
  // for nothing.
  if (cle.size() != 32) return std::unexpected("clé de scellement invalide");
  if (scelle.size() < 28) return std::unexpected("contenu scellé trop court");
  OuvreurScelle ouvreur(cle);
  return ouvreur.ouvrir(scelle, aad);
}

std::string hmac_sha256(std::string_view cle, std::string_view message) {
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The signature has no room for an error, so the program stops rather than hand out a wrong tag.
  if (!HMAC(EVP_sha256(), cle.data(), int(cle.size()), u(message), message.size(), tag, &n) || n != 32)
    std::abort();
  return std::string(reinterpret_cast<const char*>(tag), n);
}

std::array<std::uint8_t, 32> sha256(std::string_view s) {
  std::array<std::uint8_t, 32> r{};
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), r.data(), &n, EVP_sha256(), nullptr);
  return r;
}

std::optional<std::array<std::uint8_t, 32>> hmac_parties(std::string_view cle,
                                                         std::span<const std::string_view> parties) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free);
  if (!mac) return std::nullopt;
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), EVP_MAC_CTX_free);
  // A writable array because the OSSL_PARAM constructor takes a `char*`; the length 0 given with
  // it makes OpenSSL measure the string.
  char condensat[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, condensat, 0), OSSL_PARAM_END};
  if (!ctx || EVP_MAC_init(ctx.get(), u(cle), cle.size(), params) != 1) return std::nullopt;
  for (auto partie : parties) {
    unsigned char longueur[8];
    // Highest byte first: a part of 300 bytes gives six zeros, then 1 and 44 (1 × 256 + 44).
    // Without the lengths, "ab", "c" and "a", "bc" would have the same tag.
    for (int i = 0; i < 8; ++i) longueur[i] = static_cast<unsigned char>(std::uint64_t(partie.size()) >> (56 - 8 * i));
    if (EVP_MAC_update(ctx.get(), longueur, 8) != 1 || EVP_MAC_update(ctx.get(), u(partie), partie.size()) != 1)
      return std::nullopt;
  }
  std::array<std::uint8_t, 32> r{};
  std::size_t n = 0;
  if (EVP_MAC_final(ctx.get(), r.data(), &n, r.size()) != 1 || n != r.size()) return std::nullopt;
  return r;
}

std::string sha256_octets(std::string_view s) {
  auto h = sha256(s);
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

std::string hex_minuscule(std::string_view s) {
  static constexpr char k[] = "0123456789abcdef";
  std::string r;
  r.reserve(s.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not give a negative index: 0xAF gives k[10] and k[15],
  // "af".
  for (unsigned char c : s) {
    r += k[c >> 4];
    r += k[c & 15];
  }
  return r;
}

bool hkdf_sha256(std::string_view sel, std::string_view cle, std::string_view info, std::span<unsigned char> sortie) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
  char condensat[] = "SHA256";
  // These entries point at the caller's bytes without copying them; the casts only satisfy the
  // constructors' types. The size of `sortie` sets how much is derived, and HKDF-SHA256 stops at
  // 255 × 32 = 8160 bytes, beyond which the derivation fails.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, condensat, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(sel.data()), sel.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(cle.data()), cle.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_END};
  return ctx && EVP_KDF_derive(ctx.get(), sortie.data(), sortie.size(), params) == 1;
}

}  // namespace velto
