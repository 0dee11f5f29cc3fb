#include "commun/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace velto {

std::string octets_aleatoires(std::size_t n) {
  std::string r(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(r.data()), int(n)) != 1) std::abort();
  return r;
}

std::uint64_t u64_aleatoire() {
  std::uint64_t v;
  std::string o = octets_aleatoires(8);
  std::memcpy(&v, o.data(), 8);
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
  if (cle.size() != 32) return std::unexpected("clé de scellement invalide");
  std::string nonce = octets_aleatoires(12);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected("scellement impossible");
  int n = 0;
  std::string sortie = nonce;
  sortie.resize(12 + clair.size() + 16);
  auto* dst = reinterpret_cast<unsigned char*>(sortie.data()) + 12;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, u(cle), u(nonce)) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, u(aad), int(aad.size())) != 1) ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, u(clair), int(clair.size())) != 1)
    return std::unexpected("scellement impossible");
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + clair.size()) != 1)
    return std::unexpected("scellement impossible");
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

}  // namespace velto
