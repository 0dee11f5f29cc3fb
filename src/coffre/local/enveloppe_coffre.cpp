// Creating, writing and opening the recovery envelope, on OpenSSL and libargon2.
#include "coffre/local/enveloppe_coffre.hpp"

#include <argon2.h>

#include <fmt/format.h>

#include "coffre/local/codes_coffre.hpp"
#include "coffre/local/libelles_coffre.hpp"
#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

// argon2id_hash_raw takes no version argument and uses the library's own, so a library with
// another version would derive other keys. The build stops here instead.
static_assert(ARGON2_VERSION_NUMBER == 0x13, "the envelope is defined with Argon2 version 0x13");

namespace {

constexpr std::size_t TAILLE_SORTIE_ARGON2 = 32;
constexpr std::size_t TAILLE_VERIF = 16;

std::string texte(std::string_view t) { return std::string(t); }

}  // namespace

Resultat<std::string> alea_cle() { return octets_aleatoires(TAILLE_CLE); }
Resultat<std::string> alea_secret() { return octets_aleatoires(TAILLE_SECRET_CODE); }

Resultat<Scelle> sceller_aead(std::string_view cle, std::string_view aad, std::string_view clair) {
  // Only 32-byte keys are sealed, because ouvrir_aead refuses an opened text of another size.
  if (clair.size() != TAILLE_CLE) return std::unexpected(texte(TEXTE_CHIFFREMENT_IMPOSSIBLE));
  auto s = sceller(cle, clair, aad);
  if (!s) return std::unexpected(s.error());
  // The sealed text starts with its nonce: the first 12 bytes go to alea, and the other 48 (32 of
  // ciphertext, 16 of tag) to chiffre.
  return Scelle{s->substr(0, TAILLE_NONCE), s->substr(TAILLE_NONCE)};
}

std::optional<std::string> ouvrir_aead(std::string_view cle, std::string_view aad, std::string_view alea,
                                       std::string_view chiffre) {
  // Sizes are checked before the two parts are joined. An 11-byte alea with a 49-byte chiffre
  // would otherwise join into the same 60 bytes as a correct pair.
  if (alea.size() != TAILLE_NONCE || chiffre.size() < TAILLE_ETIQUETTE_AEAD) return std::nullopt;
  std::string scelle(alea);
  scelle += chiffre;
  auto o = ouvrir_scelle(cle, scelle, aad);
  if (!o || o->size() != TAILLE_CLE) return std::nullopt;
  return std::move(*o);
}

std::string verif_cle(std::string_view cle) {
  return base64_encoder(hmac_sha256(cle, ETIQUETTE_VERIF).substr(0, TAILLE_VERIF));
}

Resultat<std::string> deriver_argon2id(std::string_view mot_de_passe, std::string_view sel, std::uint32_t m,
                                       std::uint32_t t, std::uint32_t p) {
  // The costs and the salt may come from a stored envelope, so the bounds cap what it can ask for:
  // at most 65536 KiB, or 64 MiB, of memory.
  if (m < M_MIN || m > M_MAX || t < T_MIN || t > T_MAX || p < P_MIN || p > P_MAX || sel.size() < TAILLE_SEL_MIN)
    return std::unexpected(texte(TEXTE_ENVELOPPE_INCONNUE));
  std::string sortie(TAILLE_SORTIE_ARGON2, '\0');
  // The library takes the time cost before the memory cost, the reverse of this function's own
  // order.
  if (argon2id_hash_raw(t, m, p, mot_de_passe.data(), mot_de_passe.size(), sel.data(), sel.size(), sortie.data(),
                        sortie.size()) != ARGON2_OK)
    return std::unexpected(texte(TEXTE_ARGON2_IMPOSSIBLE));
  return sortie;
}

std::string aad_enveloppe(std::string_view identite, std::uint32_t m, std::uint32_t t, std::uint32_t p,
                          std::string_view sel_texte) {
  // Sealing and opening must build the same text to the byte. The salt goes in as its stored
  // base64, so decoding it and encoding it differently would already stop the envelope from
  // opening.
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", FORMAT_ENVELOPPE, VERSION_ENVELOPPE, identite, KDF_ENVELOPPE, m, t,
                     p, sel_texte);
}

// The salt text and the costs must be settled first, since they feed both the derived key and the
// associated data. The costs are the defaults of Enveloppe.
Resultat<Enveloppe> creer_enveloppe(std::string_view cle_coffre, std::string_view secret, std::string_view identite) {
  auto sel = alea_secret();
  if (!sel) return std::unexpected(sel.error());
  Enveloppe e;
  e.sel = base64_encoder(*sel);
  auto kek = deriver_argon2id(secret, *sel, e.m, e.t, e.p);
  if (!kek) return std::unexpected(kek.error());
  auto s = sceller_aead(*kek, aad_enveloppe(identite, e.m, e.t, e.p, e.sel), cle_coffre);
  if (!s) return std::unexpected(s.error());
  e.alea = base64_encoder(s->alea);
  e.chiffre = base64_encoder(s->chiffre);
  e.verif = verif_cle(cle_coffre);
  return e;
}

std::string ecrire_enveloppe(const Enveloppe& e) {
  Json j = Json::object();
  j["format"] = e.format;
  j["version"] = e.version;
  j["kdf"] = e.kdf;
  j["m"] = e.m;
  j["t"] = e.t;
  j["p"] = e.p;
  j["sel"] = e.sel;
  j["alea"] = e.alea;
  j["chiffre"] = e.chiffre;
  j["verif"] = e.verif;
  j["aLire"] = e.aLire;
  return ecrire_json(j);
}

// Repeats the derivation with the costs and salt stored in the envelope, not today's defaults, so
// an envelope written with other costs within the bounds still opens.
Resultat<std::string> ouvrir_enveloppe(const std::optional<Enveloppe>& enveloppe, std::string_view secret,
                                       std::string_view identite, const std::optional<std::string>& nom_indice) {
  if (!enveloppe) return std::unexpected(texte(TEXTE_SANS_ENVELOPPE));
  const Enveloppe& e = *enveloppe;
  auto sel = base64_decoder(e.sel);
  if (!sel) return std::unexpected(texte(TEXTE_ENVELOPPE_ILLISIBLE));
  auto kek = deriver_argon2id(secret, *sel, e.m, e.t, e.p);
  if (!kek) return std::unexpected(kek.error());
  auto alea = base64_decoder(e.alea);
  // When alea did not decode, chiffre takes the same failed value, and the single test below
  // covers both.
  auto chiffre = alea ? base64_decoder(e.chiffre) : alea;
  if (!alea || !chiffre) return std::unexpected(texte(TEXTE_ENVELOPPE_ILLISIBLE));
  auto cle = ouvrir_aead(*kek, aad_enveloppe(identite, e.m, e.t, e.p, e.sel), *alea, *chiffre);
  // verif is not part of the associated data, so it is compared on its own. A wrong secret,
  // another identity and an altered envelope all end in the same message.
  if (cle && verif_cle(*cle) == e.verif) return std::move(*cle);
  std::string r(TEXTE_CODE_N_OUVRE_PAS);
  if (nom_indice) r += " " + fmt::format(fmt::runtime(TEXTE_INDICE_IDENTIFIANT), *nom_indice);
  return std::unexpected(r);
}

}  // namespace velto::coffre
