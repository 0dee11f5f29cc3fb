/*
 * Turns the vault content shared between devices into sealed bytes and back, and merges the cloud
 * copy with the local entries. Sealing writes the JSON text, encrypts it under a key and an
 * identity, and puts the magic in front; opening undoes these steps in reverse. The merge is
 * separate from the encryption: it works on opened content, keeps one entry per id by a fixed
 * conflict rule, and sorts its result so that it can be compared with another copy.
 */
#include "coffre/partage.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "coffre/local/cle.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/local/libelles_coffre.hpp"
#include "commun/crypto.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

namespace {

inline constexpr std::string_view TEXTE_CHIFFREMENT_COFFRE = "Chiffrement du coffre impossible.";
inline constexpr std::size_t TAILLE_ETIQUETTE_GCM = 16;

std::string donnees_associees(std::string_view identite) {
  return std::string(ETIQUETTE_PARTAGE) + std::string(identite);
}

// Dates are ordered as signed numbers throughout the merge: a stored 2^64-1 becomes -1 and counts
// as very old, not as far in the future.
std::int64_t signe(std::uint64_t ms) { return static_cast<std::int64_t>(ms); }

// The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion always
// fits.
void ajouter_nombre(std::string& s, std::uint64_t n) {
  char chiffres[20];
  s.append(chiffres, std::to_chars(chiffres, chiffres + sizeof chiffres, n).ptr);
}

// Folds `e` into the map by the conflict rule.
void fondre(std::map<std::string, Entree>& carte, const Entree& e) {
  // On a tie the entry already in the map stays, so the order of folding matters only where the
  // rule sees no difference.
  auto [it, nouveau] = carte.try_emplace(e.id, e);
  if (!nouveau && gagne_sur(e, it->second)) it->second = e;
}

}  // namespace

// The comparison depends on order: the same entries listed differently are unequal. Merged results
// are sorted, which makes them comparable.
bool Partage::operator==(const Partage& autre) const {
  return version == autre.version && generation == autre.generation && entrees.size() == autre.entrees.size() &&
         entrees_egales(entrees, autre.entrees) && jamais == autre.jamais;
}

Resultat<Partage> lire_partage(std::string_view texte) {
  auto illisible = [] { return std::unexpected(std::string(TEXTE_COFFRE_ILLISIBLE)); };
  auto j = lire_json(texte);
  if (!j || !j->is_object()) return illisible();
  // An absent member leaves the default of Partage, while a present one of the wrong type rejects
  // the whole text.
  Partage p;
  if (const Json* v = membre(*j, "version")) {
    auto n = json_u32(*v);
    if (!n) return illisible();
    p.version = *n;
  }
  if (const Json* v = membre(*j, "generation")) {
    auto n = json_u64(*v);
    if (!n) return illisible();
    p.generation = *n;
  }
  if (const Json* v = membre(*j, "entrees")) {
    auto e = lire_entrees_json(*v);
    if (!e) return illisible();
    p.entrees = std::move(*e);
  }
  if (const Json* v = membre(*j, "jamais")) {
    auto t = lire_textes_json(*v);
    if (!t) return illisible();
    p.jamais = std::move(*t);
  }
  return p;
}

std::string ecrire_partage(const Partage& p) {
  std::string s = R"({"version":)";
  ajouter_nombre(s, p.version);
  s += R"(,"generation":)";
  ajouter_nombre(s, p.generation);
  s += R"(,"entrees":)";
  ecrire_entrees(s, p.entrees);
  s += R"(,"jamais":)";
  ecrire_textes(s, p.jamais);
  s += '}';
  return s;
}

Resultat<std::string> sceller_partage(std::string_view cle, std::string_view identite, const Partage& partage) {
  const std::string clair = ecrire_partage(partage);
  // A new nonce for each sealing is essential: GCM loses its protection when one key uses a nonce
  // twice.
  auto nonce = alea_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  auto aes = cle_aes(cle);
  if (!aes) return std::unexpected(aes.error());
  auto scelle = sceller_avec_nonce(aes->octets, *nonce, clair, donnees_associees(identite));
  if (!scelle) return std::unexpected(std::string(TEXTE_CHIFFREMENT_COFFRE));
  return std::string(MAGIE_COFFRE) + *scelle;
}

Resultat<Partage> ouvrir_partage(std::string_view cle, std::string_view identite, std::string_view octets) {
  // Anything too short for magic and nonce is a format error, reported before the key is looked
  // at.
  if (octets.size() <= MAGIE_COFFRE.size() + TAILLE_NONCE - 1 || !octets.starts_with(MAGIE_COFFRE))
    return std::unexpected(std::string(TEXTE_FORMAT_INCONNU));
  auto aes = cle_aes(cle);
  if (!aes) return std::unexpected(aes.error());
  // Too short to hold a tag, so it can never authenticate; it gets the same answer as a failed
  // decryption.
  if (octets.size() < MAGIE_COFFRE.size() + TAILLE_NONCE + TAILLE_ETIQUETTE_GCM)
    return std::unexpected(std::string(TEXTE_MAUVAISE_CLE));
  // The identity is authenticated with the data, so a copy sealed for another identity does not
  // open even under the same key.
  auto clair = ouvrir_scelle(aes->octets, octets.substr(MAGIE_COFFRE.size()), donnees_associees(identite));
  if (!clair) return std::unexpected(std::string(TEXTE_MAUVAISE_CLE));
  return lire_partage(*clair);
}

// The later change wins; at equal dates a deletion beats a live entry, then the first differing
// field decides, the greater bytes winning. With all else equal, note "b" beats "a" whichever side
// it comes from, so two devices choose alike.
bool gagne_sur(const Entree& entrant, const Entree& present) {
  if (entrant.modifie != present.modifie) return signe(entrant.modifie) > signe(present.modifie);
  if (entrant.supprime != present.supprime) return entrant.supprime;
  for (auto champ : {&Entree::site, &Entree::identifiant, &Entree::mot_de_passe, &Entree::note}) {
    const std::string& a = entrant.*champ;
    const std::string& b = present.*champ;
    if (a != b) return a > b;  // std::string compares its bytes as unsigned char
  }
  return false;
}

Partage fusionner_partage(const std::vector<Entree>& locales, const std::vector<std::string>& jamais_locaux,
                          const Partage& cloud, std::optional<std::int64_t> derniere_synchro,
                          std::int64_t maintenant_ms) {
  const std::int64_t limite = maintenant_ms - OUBLI_MS;
  std::map<std::string, Entree> carte;
  for (const Entree& e : cloud.entrees) fondre(carte, e);
  for (const Entree& e : locales) {
    const bool inconnue_du_cloud = !carte.contains(e.id);
    // Old deletions are purged below, so an old entry missing from the cloud may have been deleted
    // elsewhere, and keeping it would revive it. With a limit of 1000 and a last synchronisation
    // at 1500, an entry modified at 900 is dropped, while 1200 and 1600 stay. Without a previous
    // synchronisation nothing is dropped here.
    if (inconnue_du_cloud && derniere_synchro && signe(e.modifie) <= *derniere_synchro && signe(e.modifie) < limite)
      continue;
    fondre(carte, e);
  }
  Partage r;
  r.version = VERSION_PARTAGE;
  r.generation = cloud.generation;
  r.entrees.reserve(carte.size());
  // Only deletions strictly older than the limit go; live entries stay whatever their age. Moving
  // out is fine because the map is not read again.
  for (auto& [id, e] : carte)
    if (!(e.supprime && signe(e.modifie) < limite)) r.entrees.push_back(std::move(e));
  // Ids are unique after the map, so the id settles equal creation dates and the order is fully
  // determined.
  std::sort(r.entrees.begin(), r.entrees.end(), [](const Entree& a, const Entree& b) {
    if (a.cree != b.cree) return signe(a.cree) < signe(b.cree);
    return a.id < b.id;
  });
  // A plain union: a text removed on one side comes back while the other still has it. Sorting
  // must precede unique, which drops only neighbouring duplicates.
  r.jamais = jamais_locaux;
  r.jamais.insert(r.jamais.end(), cloud.jamais.begin(), cloud.jamais.end());
  std::sort(r.jamais.begin(), r.jamais.end());
  r.jamais.erase(std::unique(r.jamais.begin(), r.jamais.end()), r.jamais.end());
  return r;
}

bool entrees_egales(const std::vector<Entree>& a, const std::vector<Entree>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace velto::coffre
