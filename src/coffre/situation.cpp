// The device's cloud situation: the key files, the decision table and its cache.
#include "coffre/situation.hpp"

#include <mutex>

#include "coffre/distant.hpp"
#include "coffre/local/fichier.hpp"
#include "coffre/partage.hpp"
#include "coffre/local/temps_coffre.hpp"
#include "commun/echec.hpp"
#include "commun/json.hpp"

namespace velto::coffre {

namespace {

struct Cache {
  std::mutex verrou;
  std::optional<SituationDistante> situation;
};

Cache& CACHE_SITUATION() {
  // Allocated once and not destroyed, so threads still running at process exit can use the mutex
  // and the cached value.
  static auto* c = new Cache;
  return *c;
}

void garder_en_cache(const SituationDistante& s) {
  auto& c = CACHE_SITUATION();
  std::lock_guard v(c.verrou);
  c.situation = s;
}

// False for a missing member as for one of the wrong type; `sortie` is then left unchanged.
bool lire_texte(const Json& j, std::string_view nom, std::string& sortie) {
  const Json* v = membre(j, nom);
  if (!v) return false;
  auto t = json_texte(*v);
  if (!t) return false;
  sortie = std::move(*t);
  return true;
}

bool lire_u32(const Json& j, std::string_view nom, std::uint32_t& sortie) {
  const Json* v = membre(j, nom);
  if (!v) return false;
  auto n = json_u32(*v);
  if (!n) return false;
  sortie = *n;
  return true;
}

// Bad JSON, another format, a missing key and a key that does not decode share one error. A copy
// that exists but cannot be read is thus never taken for an absent one.
Resultat<std::optional<std::string>> lire_copie_cle(std::string_view octets) {
  auto j = lire_json(octets);
  std::string format, cle;
  if (!j || !j->is_object() || !lire_texte(*j, "format", format) || format != FORMAT_COPIE_CLE ||
      !lire_texte(*j, "cle", cle))
    return echec(TEXTE_COPIE_CLE_ILLISIBLE);
  auto decodee = decoder_cle(cle);
  if (!decodee) return echec(TEXTE_COPIE_CLE_ILLISIBLE);
  return std::optional<std::string>(std::move(*decodee));
}

// The bytes of a file of the vault folder, none when it is missing.
Resultat<std::optional<std::string>> octets_distants(const comptes::ContexteCompte& ctx, std::string_view nom) {
  auto f = lire_distant(ctx, nom);
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*f)->octets));
}

}  // namespace

// Checks the shape first, then format and key derivation, then the version, so each message fits
// the first thing that is wrong. Nothing is decrypted here.
Resultat<Enveloppe> lire_enveloppe(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j || !j->is_object()) return echec(TEXTE_ENVELOPPE_ILLISIBLE);
  Enveloppe e;
  bool lu = lire_texte(*j, "format", e.format) && lire_u32(*j, "version", e.version) &&
            lire_texte(*j, "kdf", e.kdf) && lire_u32(*j, "m", e.m) && lire_u32(*j, "t", e.t) &&
            lire_u32(*j, "p", e.p) && lire_texte(*j, "sel", e.sel) && lire_texte(*j, "alea", e.alea) &&
            lire_texte(*j, "chiffre", e.chiffre) && lire_texte(*j, "verif", e.verif);
  // `aLire` may be absent, but when present it must be text.
  if (!lu || (membre(*j, "aLire") && !lire_texte(*j, "aLire", e.aLire))) return echec(TEXTE_ENVELOPPE_ILLISIBLE);
  if (e.format != FORMAT_ENVELOPPE || e.kdf != KDF_ENVELOPPE) return echec(TEXTE_ENVELOPPE_INCONNUE);
  if (e.version != VERSION_ENVELOPPE) return echec(TEXTE_ENVELOPPE_RECENTE);
  return e;
}

// A missing file leaves its field empty, while a failed or unreadable one fails the whole reading.
// situation_cles can therefore take an empty field as real absence.
Resultat<FichiersCles> lire_cles_distantes(const comptes::ContexteCompte& ctx) {
  FichiersCles f;
  auto enveloppe = octets_distants(ctx, NOM_ENVELOPPE);
  if (!enveloppe) return std::unexpected(enveloppe.error());
  if (*enveloppe) {
    auto e = lire_enveloppe(**enveloppe);
    if (!e) return std::unexpected(e.error());
    f.enveloppe = std::move(*e);
    // The raw bytes are kept beside the parsed form so that deposer_enveloppe can put back exactly
    // what it deleted. They are moved only after the parsing that reads them.
    f.octets_enveloppe = std::move(*enveloppe);
  }
  // Read directly rather than through octets_distants because the ETag is needed too. The bytes
  // stay sealed here.
  auto partage = lire_distant(ctx, NOM_PARTAGE);
  if (!partage) return std::unexpected(partage.error());
  if (*partage) {
    f.partage = std::move((*partage)->octets);
    f.etag_partage = std::move((*partage)->etag);
  }
  auto copie = octets_distants(ctx, NOM_COPIE_CLE);
  if (!copie) return std::unexpected(copie.error());
  if (*copie) {
    auto cle = lire_copie_cle(**copie);
    if (!cle) return std::unexpected(cle.error());
    f.copie_cle = std::move(*cle);
  }
  return f;
}

// The decision table, with no cloud or disk access of its own. An envelope outranks the cloud
// copy, which outranks the key copy.
DecisionCles situation_cles(const std::optional<CleAppareil>& cle, const FichiersCles& f, std::string_view identite,
                            bool local_ouvre_copie) {
  using G = GenreSituation;
  if (!cle) {
    if (f.enveloppe) return {G::ARejoindre, DETAIL_AVEC_ENVELOPPE, std::nullopt};
    if (f.partage) return {G::ARejoindre, DETAIL_COPIE_SEULE, std::nullopt};
    // The cloud's key copy is adopted only if it opens this device's local file. Otherwise the
    // device counts as new, even though that copy exists.
    if (f.copie_cle && local_ouvre_copie) return {G::FeuilleAFaire, DETAIL_MIGRATION, f.copie_cle};
    return {G::Nouveau, 0, std::nullopt};
  }
  const bool v2 = cle->prefixe_v2;
  if (f.enveloppe) {
    // The check value must match and the key must carry the v2 prefix; a key without it has to
    // rejoin even when the value matches.
    if (v2 && verif_cle(cle->cle) == f.enveloppe->verif) return {G::Pret, 0, cle->cle};
    return {G::ARejoindre, DETAIL_AVEC_ENVELOPPE, std::nullopt};
  }
  // Neither envelope nor cloud copy: the device key stands. A v2 key with no key copy on the cloud
  // gives DETAIL_ABSENTE; a key without the prefix, or a key copy still there, gives
  // DETAIL_MIGRATION.
  if (!f.partage) return {G::FeuilleAFaire, v2 && !f.copie_cle ? DETAIL_ABSENTE : DETAIL_MIGRATION, cle->cle};
  // The cloud copy can be opened, which proves the key is the vault's, so only the sheet is
  // lacking. If it does not open, the copy belongs to another key and the device must rejoin.
  if (ouvrir_partage(cle->cle, identite, *f.partage))
    return {G::FeuilleAFaire, v2 ? DETAIL_ABSENTE : DETAIL_MIGRATION, cle->cle};
  return {G::ARejoindre, DETAIL_COPIE_SEULE, std::nullopt};
}

Resultat<SituationDistante> ouvrir_depuis_cloud(const StoredAccount& compte) {
  SituationDistante s;
  s.identite = identite_coffre(compte);
  auto cle = lire_cle_appareil(compte);
  if (!cle) return std::unexpected(cle.error());
  auto ctx = mot_de_passe_compte(compte);
  // A failure to get the account password is handled like a failed cloud reading.
  auto fichiers = ctx ? lire_cles_distantes(*ctx) : Resultat<FichiersCles>(std::unexpected(ctx.error()));
  if (!fichiers) {
    // Without a device key there is nothing to fall back on, so the error is returned and nothing
    // is cached. With one, the situation becomes CloudEnEchec and carries that key along with the
    // error.
    if (!*cle) return std::unexpected(fichiers.error() + " " + std::string(TEXTE_PREMIERE_OUVERTURE));
    s.genre = GenreSituation::CloudEnEchec;
    s.erreur = fichiers.error();
    s.cle = (*cle)->cle;
  } else {
    const bool local_ouvre = !*cle && fichiers->copie_cle && cle_ouvre_coffre_local(compte, *fichiers->copie_cle);
    DecisionCles d = situation_cles(*cle, *fichiers, s.identite, local_ouvre);
    // Once the device is Pret a leftover key copy is no longer needed. Its removal is attempted
    // with newly obtained credentials and a failure is ignored, as the copy does not alter a Pret
    // decision.
    if (d.genre == GenreSituation::Pret && fichiers->copie_cle)
      if (auto frais = mot_de_passe_compte(compte)) (void)supprimer_distant_coffre(*frais, NOM_COPIE_CLE, std::nullopt);
    if (fichiers->enveloppe) s.sel_enveloppe = fichiers->enveloppe->sel;
    s.genre = d.genre;
    s.detail = d.detail;
    s.cle = std::move(d.cle);
  }
  // Stamped after the network calls, so their duration does not count in the age tested by
  // situation_distante.
  s.calculee = horloge_coffre().monotone();
  garder_en_cache(s);
  return s;
}

Resultat<SituationDistante> situation_distante(const StoredAccount& compte) {
  {
    auto& c = CACHE_SITUATION();
    std::lock_guard v(c.verrou);
    if (c.situation && c.situation->identite == identite_coffre(compte)) {
      auto age = std::chrono::duration_cast<std::chrono::seconds>(horloge_coffre().monotone() - c.situation->calculee);
      // Pret is reused at any age, until oublier_cache_distant or a newer reading replaces it.
      // Other situations expire; the age is cut to whole seconds, so 4.9 s counts as 4.
      if (c.situation->genre == GenreSituation::Pret || age <= REUTILISATION_SITUATION) return *c.situation;
    }
  }
  // Called after the lock is released: garder_en_cache takes the same mutex, which is not
  // recursive, and would block forever.
  return ouvrir_depuis_cloud(compte);
}

// To be called after a change to the cloud files or the device key, above all because a cached
// Pret does not expire by itself.
void oublier_cache_distant() {
  auto& c = CACHE_SITUATION();
  std::lock_guard v(c.verrou);
  c.situation.reset();
}

}  // namespace velto::coffre
