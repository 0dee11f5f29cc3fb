// The offline journal: strict reader, compact writer, the cache and its updates.
#include "hors_connexion/journal.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "commun/chemins.hpp"
#include "commun/fichiers.hpp"
#include "commun/hachage.hpp"
#include "commun/json.hpp"
#include "commun/temps.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"

namespace velto::hors_connexion {

Resultat<fs::path> dossier_donnees_hors_connexion() {
  auto d = dossier_donnees();
  if (!d) return std::unexpected(fmt::format("Dossier de données introuvable : {}", d.error()));
  return *d;
}

fs::path chemin_journal(const fs::path& donnees, std::string_view cle_compte) {
  return donnees / DOSSIER_JOURNAUX / (fnv1a64_hex(cle_compte) + ".json");
}

namespace {

// Readers of one member: absent gives the default, a wrong type fails.
bool lire_texte(const Json& o, std::string_view cle, std::string& sortie, bool requis) {
  const Json* v = membre(o, cle);
  if (!v) return !requis;
  auto t = json_texte(*v);
  if (!t) return false;
  sortie = std::move(*t);
  return true;
}

bool lire_u64(const Json& o, std::string_view cle, std::uint64_t& sortie, bool requis) {
  const Json* v = membre(o, cle);
  if (!v) return !requis;
  auto n = json_u64(*v);
  if (!n) return false;
  sortie = *n;
  return true;
}

bool lire_textes(const Json& o, std::string_view cle, std::vector<std::string>& sortie) {
  const Json* v = membre(o, cle);
  if (!v) return true;
  if (!v->is_array()) return false;
  for (const auto& x : *v) {
    auto t = json_texte(x);
    if (!t) return false;
    sortie.push_back(std::move(*t));
  }
  return true;
}

bool etag_brut(std::string_view e) {
  return e.starts_with("W/") || e.starts_with('"') || e.ends_with('"') || rogner_ascii(e).size() != e.size();
}

std::optional<Connu> lire_connu(const Json& o) {
  if (!o.is_object()) return std::nullopt;
  Connu c;
  if (!lire_texte(o, "e", c.e, true) || !lire_u64(o, "t", c.t, true) || !lire_u64(o, "m", c.m, true) ||
      !lire_u64(o, "l", c.l, true))
    return std::nullopt;
  // Only a raw ETag (quoted, weak or padded) is normalised: the suffix rule
  // would otherwise take one more suffix off at every reading.
  if (etag_brut(c.e))
    if (auto n = normaliser_etag(c.e)) c.e = std::move(*n);
  return c;
}

std::optional<Paire> lire_paire(const Json& o) {
  if (!o.is_object()) return std::nullopt;
  Paire p;
  if (!lire_texte(o, "id", p.id, true) || !lire_texte(o, "distant", p.distant, true) ||
      !lire_texte(o, "local", p.local, true) || !lire_texte(o, "etag_racine", p.etag_racine, false) ||
      !lire_u64(o, "dernier_passage", p.dernier_passage, false) ||
      !lire_u64(o, "derniere_reussite", p.derniere_reussite, false) || !lire_textes(o, "conflits", p.conflits) ||
      !lire_textes(o, "problemes", p.problemes))
    return std::nullopt;
  if (const Json* f = membre(o, "fichiers")) {
    if (!f->is_object()) return std::nullopt;
    for (const auto& [chemin, v] : f->items()) {
      auto c = lire_connu(v);
      if (!c) return std::nullopt;
      p.fichiers.emplace(chemin, std::move(*c));
    }
  }
  if (const Json* d = membre(o, "dossiers")) {
    if (!d->is_object()) return std::nullopt;
    for (const auto& [chemin, v] : d->items()) {
      if (!json_texte(v)) return std::nullopt;
      p.dossiers.emplace(chemin, std::string());
    }
  }
  if (const Json* e = membre(o, "erreur"); e && !e->is_null()) {
    auto t = json_texte(*e);
    if (!t) return std::nullopt;
    p.erreur = std::move(*t);
  }
  if (const Json* h = membre(o, "hors_ligne")) {
    auto b = json_bool(*h);
    if (!b) return std::nullopt;
    p.hors_ligne = *b;
  }
  return p;
}

void ajouter_textes(std::string& s, const std::vector<std::string>& textes) {
  s += '[';
  for (std::size_t i = 0; i < textes.size(); ++i) {
    if (i) s += ',';
    ajouter_texte_json(s, textes[i]);
  }
  s += ']';
}

// A key as written; false when it was not valid UTF-8, so that the writer put
// replacement characters in it and two keys of one object may have become equal.
bool ajouter_cle(std::string& s, const std::string& cle) {
  ajouter_texte_json(s, cle);
  for (unsigned char c : cle)
    if (c >= 0x80) return utf8_valide(cle);
  return true;
}

// `cles_intactes` becomes false when a key of the pair was not valid UTF-8.
void ajouter_paire(std::string& s, const Paire& p, bool& cles_intactes) {
  s += "{\"id\":";
  ajouter_texte_json(s, p.id);
  s += ",\"distant\":";
  ajouter_texte_json(s, p.distant);
  s += ",\"local\":";
  ajouter_texte_json(s, p.local);
  s += ",\"fichiers\":{";
  bool premier = true;
  for (const auto& [chemin, c] : p.fichiers) {  // std::map: byte order
    if (!premier) s += ',';
    premier = false;
    cles_intactes &= ajouter_cle(s, chemin);
    s += ":{\"e\":";
    ajouter_texte_json(s, c.e);
    fmt::format_to(std::back_inserter(s), ",\"t\":{},\"m\":{},\"l\":{}}}", c.t, c.m, c.l);
  }
  s += "},\"dossiers\":{";
  premier = true;
  for (const auto& [chemin, _] : p.dossiers) {
    if (!premier) s += ',';
    premier = false;
    cles_intactes &= ajouter_cle(s, chemin);
    s += ":\"\"";
  }
  s += "},\"etag_racine\":";
  ajouter_texte_json(s, p.etag_racine);
  fmt::format_to(std::back_inserter(s), ",\"dernier_passage\":{},\"derniere_reussite\":{},\"erreur\":",
                 p.dernier_passage, p.derniere_reussite);
  if (p.erreur)
    ajouter_texte_json(s, *p.erreur);
  else
    s += "null";
  s += p.hors_ligne ? ",\"hors_ligne\":true,\"conflits\":" : ",\"hors_ligne\":false,\"conflits\":";
  ajouter_textes(s, p.conflits);
  s += ",\"problemes\":";
  ajouter_textes(s, p.problemes);
  s += '}';
}

// Moves an unreadable journal to "<name>.illisible-<Unix ms>", taking the next
// millisecond while that name exists.
Resultat<void> mettre_journal_de_cote(const fs::path& fichier) {
  for (std::int64_t ms = maintenant_ms();; ++ms) {
    fs::path cote = fichier;
    cote += fmt::format(".illisible-{}", ms);
    if (::renameat2(AT_FDCWD, fichier.c_str(), AT_FDCWD, cote.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST)
      return std::unexpected(fmt::format("Enregistrement impossible : {} : {}", fichier.filename().string(),
                                         std::generic_category().message(errno)));
  }
}

// The text of the journal; `cles_intactes` tells whether every key went out
// unchanged. Then the keys of each object are those of a map, all different,
// and the text reads back as the journal of its own account.
std::string texte_journal(const Journal& journal, bool& cles_intactes) {
  cles_intactes = true;
  std::string s = "{\"compte\":";
  ajouter_texte_json(s, journal.compte);
  s += ",\"paires\":[";
  for (std::size_t i = 0; i < journal.paires.size(); ++i) {
    if (i) s += ',';
    ajouter_paire(s, journal.paires[i], cles_intactes);
  }
  s += "]}";
  return s;
}

// The text this process last wrote to each journal file, when it reads back as
// its account's journal: finding exactly these bytes in the file again spares
// reading them as JSON before they are replaced.
struct TextesEcrits {
  struct Texte {
    std::string compte;
    std::string octets;
  };
  std::mutex verrou;
  std::map<fs::path, Texte> par_fichier;
};

TextesEcrits& TEXTES_ECRITS() {
  static auto* t = new TextesEcrits;
  return *t;
}

// True when the file's bytes read as the account's journal.
bool se_lit_comme_journal(const fs::path& fichier, const std::string& octets, std::string_view compte) {
  {
    auto& t = TEXTES_ECRITS();
    std::lock_guard v(t.verrou);
    auto i = t.par_fichier.find(fichier);
    if (i != t.par_fichier.end() && i->second.compte == compte && i->second.octets == octets) return true;
  }
  return lire_texte_journal(octets, compte).has_value();
}

void retenir_texte_ecrit(const fs::path& fichier, std::optional<TextesEcrits::Texte> texte) {
  auto& t = TEXTES_ECRITS();
  std::lock_guard v(t.verrou);
  if (texte) t.par_fichier.insert_or_assign(fichier, std::move(*texte));
  else t.par_fichier.erase(fichier);
}

}  // namespace

std::optional<Journal> lire_texte_journal(std::string_view texte, std::string_view cle_compte) {
  auto j = lire_json(texte);
  if (!j || !j->is_object()) return std::nullopt;
  Journal r;
  if (!lire_texte(*j, "compte", r.compte, true) || r.compte != cle_compte) return std::nullopt;
  if (const Json* p = membre(*j, "paires")) {
    if (!p->is_array()) return std::nullopt;
    for (const auto& x : *p) {
      auto paire = lire_paire(x);
      if (!paire) return std::nullopt;
      r.paires.push_back(std::move(*paire));
    }
  }
  return r;
}

std::string ecrire_texte_journal(const Journal& journal) {
  bool cles_intactes;
  return texte_journal(journal, cles_intactes);
}

Journal lire_journal(const fs::path& donnees, std::string_view cle_compte) {
  auto texte = lire_fichier(chemin_journal(donnees, cle_compte));
  if (texte)
    if (auto j = lire_texte_journal(*texte, cle_compte)) return std::move(*j);
  return Journal{std::string(cle_compte), {}};
}

Resultat<void> ecrire_journal(const fs::path& donnees, const Journal& journal) {
  const fs::path fichier = chemin_journal(donnees, journal.compte);
  struct stat st;
  if (::lstat(fichier.c_str(), &st) == 0) {
    auto ancien = lire_fichier(fichier);
    if (!ancien || !se_lit_comme_journal(fichier, *ancien, journal.compte))
      if (auto r = mettre_journal_de_cote(fichier); !r) return r;
  }
  using E = EchecEcritureEtat::Etape;
  bool cles_intactes;
  std::string texte = texte_journal(journal, cles_intactes);
  auto r = ecrire_fichier_etat_par_etape(fichier, texte);
  retenir_texte_ecrit(fichier, r && cles_intactes ? std::optional(TextesEcrits::Texte{journal.compte, std::move(texte)})
                                                  : std::nullopt);
  if (r) return {};
  switch (r.error().etape) {
    case E::Dossier: return std::unexpected(fmt::format("Dossier de données inaccessible : {}", r.error().texte));
    case E::Ecriture: return std::unexpected(fmt::format("Écriture impossible : {}", r.error().texte));
    case E::Renommage: break;
  }
  return std::unexpected(fmt::format("Enregistrement impossible : {}", r.error().texte));
}

CacheJournal& JOURNAL_EN_CACHE() {
  static CacheJournal cache;
  return cache;
}

Journal& journal_du_compte(CacheJournal& cache, const fs::path& donnees, std::string_view cle_compte) {
  if (!cache.journal || cache.journal->compte != cle_compte) cache.journal = lire_journal(donnees, cle_compte);
  return *cache.journal;
}

std::vector<Paire> copier_paires(const fs::path& donnees, std::string_view cle_compte) {
  auto& cache = JOURNAL_EN_CACHE();
  std::lock_guard v(cache.verrou);
  return journal_du_compte(cache, donnees, cle_compte).paires;
}

Resultat<void> enregistrer_paire(const fs::path& donnees, std::string_view cle_compte, Paire paire) {
  auto& cache = JOURNAL_EN_CACHE();
  std::lock_guard v(cache.verrou);
  Journal& j = journal_du_compte(cache, donnees, cle_compte);
  j.paires.push_back(std::move(paire));
  return ecrire_journal(donnees, j);
}

void noter_point_de_reprise(const fs::path& donnees, std::string_view cle_compte, std::string_view id,
                            const std::atomic<bool>& arret, const std::map<std::string, Connu>& fichiers,
                            const std::set<std::string>& dossiers) {
  if (arret.load()) return;
  auto& cache = JOURNAL_EN_CACHE();
  std::lock_guard v(cache.verrou);
  Journal& j = journal_du_compte(cache, donnees, cle_compte);
  for (auto& p : j.paires) {
    if (p.id != id) continue;
    p.fichiers = fichiers;
    p.dossiers.clear();
    for (const auto& d : dossiers) p.dossiers.emplace(d, std::string());
    p.etag_racine.clear();
    (void)ecrire_journal(donnees, j);
    return;
  }
}

std::optional<std::string> normaliser_etag(std::string_view etag) {
  // Blanks, "W/" and quotes are taken off until none is left at either end,
  // before and after the suffix, so that a normalised value is never read as a
  // raw one again (a journal is read many times).
  auto rogner = [](std::string_view s) {
    for (std::string_view avant; avant != s;) {
      avant = s;
      s = rogner_ascii(s);
      while (s.starts_with("W/")) s.remove_prefix(2);
      while (s.starts_with('"')) s.remove_prefix(1);
      while (s.ends_with('"')) s.remove_suffix(1);
    }
    return s;
  };
  std::string_view s = rogner(etag);
  for (std::string_view suffixe : {"-gzip", "-br", "-deflate"})
    if (s.ends_with(suffixe)) {
      s = rogner(s.substr(0, s.size() - suffixe.size()));
      break;
    }
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string nom_de_chemin(std::string_view chemin) {
  auto i = chemin.rfind('/');
  return std::string(i == std::string_view::npos ? chemin : chemin.substr(i + 1));
}

}  // namespace velto::hors_connexion
