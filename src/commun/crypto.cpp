#include "commun/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace velto {

namespace {

// The draws still allowed before the source fails (tests); -1: no failure.
std::atomic<long long>& tirages_permis() {
  static std::atomic<long long> n{-1};
  return n;
}

bool tirage_permis() {
  auto& n = tirages_permis();
  long long v = n.load();
  while (v >= 0) {
    if (v == 0) return false;
    if (n.compare_exchange_weak(v, v - 1)) return true;
  }
  return true;
}

}  // namespace

TiragesEnEchecPourEssais::TiragesEnEchecPourEssais(unsigned reussis) { tirages_permis() = reussis; }
TiragesEnEchecPourEssais::~TiragesEnEchecPourEssais() { tirages_permis() = -1; }

Resultat<std::string> octets_aleatoires(std::size_t n) {
  std::string r(n, '\0');
  if (!tirage_permis() || (n && RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), int(n)) != 1))
    return std::unexpected(std::string(TEXTE_TIRAGE_IMPOSSIBLE));
  return r;
}

Resultat<std::uint64_t> u64_aleatoire() {
  auto o = octets_aleatoires(8);
  if (!o) return std::unexpected(o.error());
  std::uint64_t v;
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

std::expected<std::string, std::string> sceller(std::string_view cle, std::string_view clair,
                                                std::string_view aad) {
  const auto echec = [](std::string_view texte) { return std::unexpected(std::string(texte)); };
  auto nonce = octets_aleatoires(12);
  if (!nonce) return std::unexpected(nonce.error());
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1)
    return echec(TEXTE_CHIFFREMENT_IMPOSSIBLE);
  if (cle.size() != 32 || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(cle), u(*nonce)) != 1)
    return echec(TEXTE_CLE_INVALIDE);
  int n = 0;
  std::string sortie = *nonce;
  sortie.resize(12 + clair.size() + 16);
  auto* dst = reinterpret_cast<unsigned char*>(sortie.data()) + 12;
  if ((!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, u(aad), int(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, u(clair), int(clair.size())) != 1)
    return echec(TEXTE_CHIFFREMENT_IMPOSSIBLE);
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + clair.size()) != 1)
    return echec(TEXTE_CHIFFREMENT_IMPOSSIBLE);
  return sortie;
}

std::expected<std::string, std::string> ouvrir_scelle(std::string_view cle, std::string_view scelle,
                                                      std::string_view aad) {
  if (cle.size() != 32) return std::unexpected("clé de scellement invalide");
  if (scelle.size() < 28) return std::unexpected("contenu scellé trop court");
  std::string_view nonce = scelle.substr(0, 12);
  std::string_view chiffre = scelle.substr(12, scelle.size() - 28);
  std::string etiquette(scelle.substr(scelle.size() - 16));
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected("ouverture impossible");
  std::string clair(chiffre.size(), '\0');
  int n = 0;
  auto* dst = reinterpret_cast<unsigned char*>(clair.data());
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(cle), u(nonce)) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, u(aad), int(aad.size())) != 1) ||
      EVP_DecryptUpdate(ctx.get(), dst, &n, u(chiffre), int(chiffre.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, etiquette.data()) != 1)
    return std::unexpected("ouverture impossible");
  int fin = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), dst + n, &fin) != 1)
    return std::unexpected("contenu scellé altéré ou clé incorrecte");
  return clair;
}

std::array<std::uint8_t, 32> sha256(std::string_view s) {
  std::array<std::uint8_t, 32> r{};
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), r.data(), &n, EVP_sha256(), nullptr);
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
  for (unsigned char c : s) {
    r += k[c >> 4];
    r += k[c & 15];
  }
  return r;
}

std::string hmac_sha256(std::string_view cle, std::string_view message) {
  std::string r(32, '\0');
  unsigned int n = 0;
  HMAC(EVP_sha256(), cle.data(), int(cle.size()), u(message), message.size(),
       reinterpret_cast<unsigned char*>(r.data()), &n);
  return r;
}

}  // namespace velto
