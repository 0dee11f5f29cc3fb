/*
 * Keeps each account's vault key as text in the keyring and turns it back into raw bytes. The text
 * is a key part, with or without the v2 prefix, optionally followed by a line of tabs and spaces
 * that holds the try counters in binary. Reading splits the two, removes the prefix and decodes
 * the base64; writing either half first reads the current entry so that the other survives. A
 * second entry holds the previous key when a different one replaces it. The hooks at the end let
 * the accounts code ask whether keys and the vault file are present.
 */
#include "coffre/local/cle.hpp"

#include "commun/base64.hpp"
#include "commun/crypto.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "coffre/local/mod.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "comptes/oubli.hpp"

namespace velto::coffre {

namespace {

// Where the key part ends: the first well-formed Unicode white space or ";".
std::size_t fin_partie_cle(std::string_view t) {
  // Advances by whole characters, so a byte inside a longer character is not mistaken for a blank.
  // Malformed bytes have no value and are stepped over.
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == ';') return i;
    auto pas = pas_utf8(t, i);
    if (pas.valeur && est_blanc_unicode(*pas.valeur)) return i;
    i += pas.longueur;
  }
  return i;
}

std::optional<Essais> lire_ligne_compteurs(std::string_view reste) {
  // All or nothing: a line of another length or with any other character gives no counters rather
  // than partly read ones.
  if (reste.size() != 1 + BITS_COMPTEURS || reste[0] != '\n') return std::nullopt;
  unsigned __int128 n = 0;
  for (char c : reste.substr(1)) {
    if (c != '\t' && c != ' ') return std::nullopt;
    // The first character is the highest bit, in the order texte_secret_cle writes them.
    n = (n << 1) | (c == '\t' ? 1 : 0);
  }
  return Essais{std::uint32_t(n >> 64), std::uint64_t(n)};
}

std::string_view sans_prefixe_v2(std::string_view t, bool* present = nullptr) {
  bool p = t.starts_with(PREFIXE_CLE_V2);
  if (present) *present = p;
  return p ? t.substr(PREFIXE_CLE_V2.size()) : t;
}

}  // namespace

std::string nom_entree_cle(const StoredAccount& c) { return std::string(PREFIXE_ENTREE_CLE) + id_coffre(c); }
std::string nom_entree_ancienne_cle(const StoredAccount& c) {
  return std::string(PREFIXE_ENTREE_ANCIENNE_CLE) + id_coffre(c);
}

SecretCle lire_secret_cle(std::string_view texte) {
  std::size_t fin = fin_partie_cle(texte);
  return {texte.substr(0, fin), lire_ligne_compteurs(texte.substr(fin))};
}

// Keeps only the key part of `ancien` and writes new counters after it. Two zeros are written as
// no line at all.
std::string texte_secret_cle(std::string_view ancien, std::uint64_t prochain, std::uint32_t echecs) {
  std::string r(lire_secret_cle(ancien).partie_cle);
  if (echecs == 0 && prochain == 0) return r;
  // The failures sit above the 64 bits of `prochain`. With echecs = 2 and prochain = 5, the last
  // three characters are tab, space, tab (101), and the 2 is the tab 66th from the end.
  unsigned __int128 n = (static_cast<unsigned __int128>(echecs) << 64) | prochain;
  r += '\n';
  for (std::size_t i = BITS_COMPTEURS; i-- > 0;) r += ((n >> i) & 1) ? '\t' : ' ';
  return r;
}

// Valid base64 of the wrong length is refused too, so a key returned from here has exactly
// TAILLE_CLE bytes.
std::optional<std::string> decoder_cle(std::string_view texte) {
  auto o = base64_decoder(rogner_unicode(texte));
  if (!o || o->size() != TAILLE_CLE) return std::nullopt;
  return std::move(*o);
}

Resultat<std::optional<CleAppareil>> lire_cle_appareil(const StoredAccount& compte, comptes::Lecture lecture) {
  auto s = comptes::lire_trousseau(nom_entree_cle(compte), lecture);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::optional<CleAppareil>();
  bool v2 = false;
  auto cle = decoder_cle(sans_prefixe_v2(lire_secret_cle(**s).partie_cle, &v2));
  // An entry that cannot be decoded reads as no key, not as an error; only a keyring failure is an
  // error.
  if (!cle) return std::optional<CleAppareil>();
  return std::optional<CleAppareil>(CleAppareil{std::move(*cle), v2});
}

Resultat<std::optional<std::string>> lire_ancienne_cle(const StoredAccount& compte) {
  auto s = comptes::lire_trousseau(nom_entree_ancienne_cle(compte));
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::optional<std::string>();
  // Decodes the whole text, since garder_ancienne_cle writes this entry without counters.
  return decoder_cle(sans_prefixe_v2(**s));
}

Resultat<void> garder_ancienne_cle(const StoredAccount& compte, std::string_view cle) {
  return comptes::enregistrer_trousseau(nom_entree_ancienne_cle(compte), base64_encoder(cle));
}

Resultat<void> enregistrer_cle_appareil(const StoredAccount& compte, std::string_view cle) {
  auto s = comptes::lire_trousseau(nom_entree_cle(compte));
  if (!s) return std::unexpected(s.error());
  Essais compteurs;
  if (*s) {
    auto secret = lire_secret_cle(**s);
    auto ancienne = decoder_cle(sans_prefixe_v2(secret.partie_cle));
    // The old key is stored before the main entry is overwritten, and a failure stops here, so the
    // only copy is not lost. Saving the same key again leaves the previous one in place.
    if (ancienne && *ancienne != cle)
      if (auto g = garder_ancienne_cle(compte, *ancienne); !g) return g;
    // Carried over, so replacing the key does not wipe out the wrong codes already counted.
    if (secret.compteurs) compteurs = *secret.compteurs;
  }
  std::string texte = texte_secret_cle(std::string(PREFIXE_CLE_V2) + base64_encoder(cle), compteurs.prochain,
                                       compteurs.echecs);
  return comptes::enregistrer_trousseau(nom_entree_cle(compte), texte);
}

Resultat<void> noter_essais(const StoredAccount& compte, std::uint64_t prochain, std::uint32_t echecs) {
  // The entry as the keyring holds it now: another process (the browser host)
  // may have counted a wrong code in it since this one last read it.
  const std::string nom = nom_entree_cle(compte);
  auto s = comptes::lire_trousseau(nom);
  if (!s) return std::unexpected(s.error());
  // Without a key entry there is nowhere to count, and none is created.
  if (!*s) return {};
  std::string texte = texte_secret_cle(**s, prochain, echecs);
  // Spares the keyring a write when the counters have not moved.
  if (texte == **s) return {};
  return comptes::enregistrer_trousseau(nom, texte);
}

// The size is checked here so that a CleAes made by this function holds a key of the right length.
Resultat<CleAes> cle_aes(std::string_view cle) {
  if (cle.size() != TAILLE_CLE) return std::unexpected(std::string(TEXTE_CLE_COFFRE_INVALIDE));
  return CleAes{std::string(cle)};
}

Resultat<std::string> alea_nonce() { return octets_aleatoires(TAILLE_NONCE); }

// The hooks answer yes or no, so a keyring or path error reads as "not present".
void brancher_crochets_comptes() {
  auto& k = comptes::crochets_comptes();
  k.cle_coffre_presente = [](const StoredAccount& c) {
    auto r = lire_cle_appareil(c);
    return r && r->has_value();
  };
  k.ancienne_cle_coffre_presente = [](const StoredAccount& c) {
    auto r = lire_ancienne_cle(c);
    return r && r->has_value();
  };
  k.fichier_coffre_present = [](const StoredAccount& c) {
    auto chemin = chemin_fichier_coffre(c);
    return chemin && chemin_existe(*chemin);
  };
}

}  // namespace velto::coffre
