// Old-mail import rules: reading the provider table and admitting an old mailbox.
#include "anciens_mails/mod.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "commun/json.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/erreurs_mail.hpp"
#include "velto/reglages.hpp"

namespace velto::anciens_mails {

// Turns the JSON provider table into typed structs and decides whether an old mailbox may be
// imported. The table text is read field by field, the first error ends the reading, and
// TableUnique keeps the outcome for the whole process. Admission then finds the chosen entry,
// normalises the address, classes its domain and compares the host with the entry's names and
// patterns. Each refusal is a ready-made error text, and the order of the checks decides which one
// the user sees. The same code holds the password buffer, which is wiped before it is freed.
std::string erreur_generique() {
  return mail::erreur_mail(mail::code::interne,
                           fmt::format("Un problème est survenu dans VeltoSuite. Réessayez ; si cela persiste, "
                                       "appelez le {}.",
                                       reglages::telephone_support));
}

std::string refus_requete(std::string_view phrase) { return mail::erreur_mail(mail::code::requete_invalide, phrase); }

// ---- MotDePasse -------------------------------------------------------------

MotDePasse::MotDePasse(std::string_view texte) : octets_(new char[texte.size() + 1]), taille_(texte.size()) {
  // The extra byte allocated gives even an empty text a buffer. It is never written, so the bytes
  // have no terminating NUL and must be read through vue(), with its length.
  std::memcpy(octets_.get(), texte.data(), texte.size());
}

// The copy is made first and the wipe comes before clear(), which sets size() to 0 and would leave
// OPENSSL_cleanse nothing to cover.
MotDePasse MotDePasse::prendre(std::string& source) {
  MotDePasse r(source);
  OPENSSL_cleanse(source.data(), source.size());
  source.clear();
  return r;
}

MotDePasse::~MotDePasse() { effacer(); }

// Only the pointer changes hands, so the bytes are not duplicated. The source is left with no
// buffer and size 0, and its vue() is empty.
MotDePasse::MotDePasse(MotDePasse&& autre) noexcept
    : octets_(std::move(autre.octets_)), taille_(std::exchange(autre.taille_, 0)) {}

// Without the self-assignment test, effacer() would destroy the very password that is to be kept.
// The old content is wiped before the new buffer replaces it.
MotDePasse& MotDePasse::operator=(MotDePasse&& autre) noexcept {
  if (this != &autre) {
    effacer();
    octets_ = std::move(autre.octets_);
    taille_ = std::exchange(autre.taille_, 0);
  }
  return *this;
}

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away. The null test covers default-built and moved-from objects, and a second call does nothing.
void MotDePasse::effacer() noexcept {
  if (octets_) OPENSSL_cleanse(octets_.get(), taille_);
  octets_.reset();
  taille_ = 0;
}

// ---- Reading the table ------------------------------------------------------

namespace {

// Turns a missing key into an error that names it, so the readers below have only the value's type
// left to check.
Resultat<const Json*> champ(const Json& objet, std::string_view nom) {
  const Json* v = membre(objet, nom);
  if (!v) return std::unexpected(fmt::format("« {} » manque", nom));
  return v;
}

Resultat<std::string> lire_texte(const Json& objet, std::string_view nom) {
  auto v = champ(objet, nom);
  if (!v) return std::unexpected(v.error());
  auto t = json_texte(**v);
  if (!t) return std::unexpected(fmt::format("« {} » : {}", nom, t.error()));
  return t;
}

// All or nothing: one element that is not a text fails the whole list. An empty array is accepted
// and gives an empty vector.
Resultat<std::vector<std::string>> lire_textes(const Json& objet, std::string_view nom) {
  auto v = champ(objet, nom);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return std::unexpected(fmt::format("« {} » n’est pas une liste", nom));
  std::vector<std::string> r;
  for (const auto& e : **v) {
    auto t = json_texte(e);
    if (!t) return std::unexpected(fmt::format("« {} » : {}", nom, t.error()));
    r.push_back(std::move(*t));
  }
  return r;
}

Resultat<EntreeFournisseur> lire_entree(const Json& e) {
  if (!e.is_object()) return std::unexpected(std::string("une entrée n’est pas un objet"));
  EntreeFournisseur r;
  // Each key is paired with the member it fills, and the first pair fixes the type of the others.
  // A text field added to the struct needs a pair here, or it stays empty without any error.
  for (auto [nom, cible] : {std::pair{"id", &r.id}, {"nom", &r.nom}, {"type", &r.type}, {"etat", &r.etat},
                            {"chiffrement", &r.chiffrement}}) {
    auto t = lire_texte(e, nom);
    if (!t) return std::unexpected(t.error());
    *cible = std::move(*t);
  }
  for (auto [nom, cible] : {std::pair{"domaines", &r.domaines}, {"hotes", &r.hotes}, {"motifsHotes", &r.motifsHotes}}) {
    auto l = lire_textes(e, nom);
    if (!l) return std::unexpected(l.error());
    *cible = std::move(*l);
  }
  // Any value that fits 16 bits is accepted here; comparison with PORT_IMAP_TLS is left to
  // admettre_adresse_serveur.
  auto port = champ(e, "port");
  if (!port) return std::unexpected(port.error());
  auto p = json_u16(**port);
  if (!p) return std::unexpected("« port » : " + p.error());
  r.port = *p;
  auto gmail = champ(e, "gmail");
  if (!gmail) return std::unexpected(gmail.error());
  auto g = json_bool(**gmail);
  if (!g) return std::unexpected("« gmail » : " + g.error());
  r.gmail = *g;
  return r;
}

}  // namespace

// Fails on the first problem met, so one bad entry rejects the whole table and callers never get a
// partial one. Entries keep their order in the text, which the first-match searches below depend
// on.
Resultat<TableFournisseurs> table_fournisseurs(std::string_view texte) {
  auto doc = lire_json(texte);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("la table n’est pas un objet"));
  TableFournisseurs t;
  auto refus = champ(*doc, "refus");
  if (!refus) return std::unexpected(refus.error());
  if (!(*refus)->is_object()) return std::unexpected(std::string("« refus » n’est pas un objet"));
  auto suffixes = lire_textes(**refus, "suffixes");
  if (!suffixes) return std::unexpected(suffixes.error());
  auto fermes = lire_textes(**refus, "domainesFermes");
  if (!fermes) return std::unexpected(fermes.error());
  t.refus = {std::move(*suffixes), std::move(*fermes)};
  auto entrees = champ(*doc, "entrees");
  if (!entrees) return std::unexpected(entrees.error());
  if (!(*entrees)->is_array()) return std::unexpected(std::string("« entrees » n’est pas une liste"));
  for (const auto& e : **entrees) {
    auto entree = lire_entree(e);
    if (!entree) return std::unexpected(entree.error());
    t.entrees.push_back(std::move(*entree));
  }
  return t;
}

std::expected<const TableFournisseurs*, std::string> TableUnique::acceder() {
  // A failed reading still returns normally from the lambda, so the flag is set and the failure is
  // final: table_ stays empty and the text is not read again. The text behind texte_ must still
  // exist at this first access.
  std::call_once(une_fois_, [this] {
    if (auto t = table_fournisseurs(texte_)) table_ = std::move(*t);
  });
  if (!table_) return std::unexpected(erreur_generique());
  // table_ is not changed after call_once, so the pointer can be read without a lock for as long
  // as this object lives.
  return &*table_;
}

std::expected<const TableFournisseurs*, std::string> acceder_table_fournisseurs() {
  // A function-local static is built once even when threads arrive together, and lasts until the
  // process ends, so callers may keep the pointer.
  static TableUnique table(texte_table_fournisseurs());
  return table.acceder();
}

// ---- Admission --------------------------------------------------------------

namespace {

// The full stop is not in the set, so a local part such as "jean.dupont" is accepted.
bool est_special_adresse(char32_t c) {
  return std::u32string_view(U"@\"(),:;<>[]\\").find(c) != std::u32string_view::npos;
}

bool minuscule_ou_chiffre(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool finit_par(std::string_view s, std::string_view fin) { return s.size() >= fin.size() && s.ends_with(fin); }

// `*` is one valid label; "prefixe#suffixe" is the prefix, 1 to 3 digits, then
// the suffix; any other label is itself.
bool etiquette_du_motif(std::string_view motif, std::string_view etiquette) {
  // The star is a wildcard only when it is the whole label; inside a longer label it is compared
  // literally.
  if (motif == "*") return etiquette_valide(etiquette);
  auto diese = motif.find('#');
  if (diese == std::string_view::npos) return motif == etiquette;
  auto prefixe = motif.substr(0, diese), suffixe = motif.substr(diese + 1);
  // The + 1 demands at least one digit and keeps prefix and suffix from overlapping. With "a#a",
  // the label "a" starts and ends correctly but has 1 character where 3 are needed; without this
  // test the subtraction below would wrap around.
  if (etiquette.size() < prefixe.size() + suffixe.size() + 1 || !etiquette.starts_with(prefixe) ||
      !etiquette.ends_with(suffixe))
    return false;
  auto chiffres = etiquette.substr(prefixe.size(), etiquette.size() - prefixe.size() - suffixe.size());
  // With "imap#", the label "imap12" leaves "12" and matches, while "imap1234" leaves four digits
  // and does not.
  return chiffres.size() <= 3 && std::all_of(chiffres.begin(), chiffres.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the pattern is lowercased, so the host must already have gone through normaliser_hote.
// Equal label counts are required, so a star stands for exactly one label: "*.exemple.fr" matches
// "imap.exemple.fr" but not "a.imap.exemple.fr".
bool hote_du_motif(std::string_view motif_brut, std::string_view hote) {
  auto motif = minuscules_ascii(motif_brut);
  auto etiquettes_motif = decouper(motif, '.'), etiquettes_hote = decouper(hote, '.');
  if (etiquettes_motif.size() != etiquettes_hote.size()) return false;
  for (std::size_t i = 0; i < etiquettes_motif.size(); ++i)
    if (!etiquette_du_motif(etiquettes_motif[i], etiquettes_hote[i])) return false;
  return true;
}

// Refuses both control ranges. U+0085, which est_espace does not count as blank, falls in
// 0x7F-0x9F and is refused all the same. Other non-ASCII characters such as "é" are admitted.
bool caractere_local_admis(char32_t c) {
  return !est_espace(c) && c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !est_special_adresse(c);
}

}  // namespace

bool est_espace(char32_t c) { return (est_blanc_unicode(c) && c != 0x85) || c == 0xFEFF; }

std::string rogner_espaces(std::string_view texte) { return rogner_unicode_selon(texte, est_espace); }

// Walks the text one UTF-8 step at a time. "é" takes 2 bytes and counts 1; a character above
// U+FFFF takes 4 bytes and counts 2.
std::size_t longueur_utf16(std::string_view texte) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < texte.size();) {
    auto pas = pas_utf8(texte, i);
    n += pas.valeur && *pas.valeur > 0xFFFF ? 2 : 1;
    i += pas.longueur;
  }
  return n;
}

// Gives a pointer into the vector, valid until the vector changes or is destroyed. If an id
// appears twice, the first entry wins.
const EntreeFournisseur* entree_par_id(const std::vector<EntreeFournisseur>& entrees, std::string_view id) {
  for (const auto& e : entrees)
    if (e.id == id) return &e;
  return nullptr;
}

// Uppercase letters are refused, so callers lowercase first. The empty test must precede front()
// and back(), which are undefined on an empty view.
bool etiquette_valide(std::string_view e) {
  if (e.empty() || e.size() > LONGUEUR_MAX_ETIQUETTE || e.front() == '-' || e.back() == '-') return false;
  return std::all_of(e.begin(), e.end(), [](char c) { return minuscule_ou_chiffre(c) || c == '-'; });
}

std::optional<std::string> normaliser_hote(std::string_view texte) {
  std::string h = rogner_espaces(texte);
  // Trimming comes first so that a surrounding non-ASCII blank, such as a no-break space, does not
  // cause a refusal here.
  if (std::any_of(h.begin(), h.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::nullopt;
  h = minuscules_ascii(h);
  // One final dot is dropped before the length is measured: "Imap.Exemple.FR." becomes
  // "imap.exemple.fr".
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (h.empty() || h.size() > LONGUEUR_MAX_HOTE) return std::nullopt;
  auto etiquettes = decouper(h, '.');
  if (etiquettes.size() < 2 || !std::all_of(etiquettes.begin(), etiquettes.end(), etiquette_valide))
    return std::nullopt;
  auto derniere = etiquettes.back();
  if (derniere.size() < 2 || !std::all_of(derniere.begin(), derniere.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return std::nullopt;
  return h;
}

std::optional<AdresseValide> valider_adresse(std::string_view texte) {
  auto adresse = minuscules_unicode(rogner_espaces(texte));
  // The length is measured on the trimmed, lowercased text, the form that is returned.
  if (!adresse || longueur_utf16(*adresse) > LONGUEUR_MAX_ADRESSE) return std::nullopt;
  auto arobase = adresse->find('@');
  if (arobase == std::string::npos) return std::nullopt;
  std::string locale = adresse->substr(0, arobase), domaine = adresse->substr(arobase + 1);
  auto unites = longueur_utf16(locale);
  // The split was made at the first "@", so a second one can only be in the domain part.
  if (unites < 1 || unites > LONGUEUR_MAX_PARTIE_LOCALE || domaine.find('@') != std::string::npos) return std::nullopt;
  for (std::size_t i = 0; i < locale.size();) {
    auto pas = pas_utf8(locale, i);
    if (!pas.valeur || !caractere_local_admis(*pas.valeur)) return std::nullopt;
    i += pas.longueur;
  }
  auto hote = normaliser_hote(domaine);
  if (!hote || *hote != domaine) return std::nullopt;
  return AdresseValide{std::move(*adresse), std::move(locale), std::move(domaine)};
}

bool hote_admis(const TableFournisseurs& table, std::string_view fournisseur, std::string_view hote) {
  const auto* e = entree_par_id(table.entrees, fournisseur);
  auto h = normaliser_hote(hote);
  if (!e || !h || e->etat != "actif") return false;
  // Listed hosts are compared exactly as the table spells them, so they must be in lowercase
  // there; patterns are lowercased by hote_du_motif.
  if (std::find(e->hotes.begin(), e->hotes.end(), *h) != e->hotes.end()) return true;
  return std::any_of(e->motifsHotes.begin(), e->motifsHotes.end(), [&](const auto& m) { return hote_du_motif(m, *h); });
}

// Refusals come before entries: a domain both closed and listed by a provider is Ferme.
// Comparisons are exact, so the domain must be lowercase, as valider_adresse returns it.
ClasseDomaine classer_domaine(const TableFournisseurs& table, std::string_view domaine) {
  // The character before the suffix must be a dot. With "exemple.fr" (10), "a.exemple.fr" (12) has
  // a dot at index 1 and matches; "monexemple.fr" (13) has "n" at index 2 and does not. The strict
  // length test keeps that index from wrapping.
  for (const auto& s : table.refus.suffixes)
    if (domaine == s || (domaine.size() > s.size() && finit_par(domaine, s) && domaine[domaine.size() - s.size() - 1] == '.'))
      return {GenreDomaine::Fabricant};
  const auto& fermes = table.refus.domainesFermes;
  if (std::find(fermes.begin(), fermes.end(), domaine) != fermes.end()) return {GenreDomaine::Ferme};
  for (const auto& e : table.entrees)
    if (std::find(e.domaines.begin(), e.domaines.end(), domaine) != e.domaines.end())
      return {GenreDomaine::Public, &e};
  return {GenreDomaine::NonListe};
}

Resultat<BoiteAdmise> admettre_adresse_serveur(const TableFournisseurs& table, std::string_view fournisseur,
                                               std::string_view hote, std::string_view adresse) {
  const auto refus = [](std::string_view phrase) { return std::unexpected(refus_requete(phrase)); };
  // An unknown provider is reported before the address is looked at, so that phrase wins when both
  // are wrong.
  const auto* choisie = entree_par_id(table.entrees, fournisseur);
  if (!choisie) return refus(PHRASE_SERVEUR_NON_ADMIS);
  auto valide = valider_adresse(adresse);
  if (!valide) return refus(PHRASE_ADRESSE_NON_VALABLE);
  auto classe = classer_domaine(table, valide->domaine);
  switch (classe.genre) {
    case GenreDomaine::Fabricant:
    case GenreDomaine::Ferme:
      return refus(PHRASE_ADRESSE_NON_VALABLE);
    case GenreDomaine::Public:
      // classer_domaine sets entree whenever it answers Public, so it is not null here. The state
      // of the domain's own provider is tested before the mismatch, so an inactive service is
      // named as such even when another provider was chosen.
      if (classe.entree->etat != "actif") return refus(PHRASE_MESSAGERIE_INACTIVE);
      if (classe.entree->id != fournisseur) return refus(PHRASE_SERVEUR_NON_ADMIS);
      break;
    case GenreDomaine::NonListe:
      // A domain the table does not know may only go with an entry of type "pro".
      if (choisie->type != "pro") return refus(PHRASE_SERVEUR_NON_ADMIS);
      break;
  }
  // Needed for unlisted domains, whose branch above tested the type and not the state.
  if (choisie->etat != "actif") return refus(PHRASE_MESSAGERIE_INACTIVE);
  if (choisie->chiffrement != "tls-direct" || choisie->port != PORT_IMAP_TLS) return refus(PHRASE_SERVEUR_NON_ADMIS);
  auto h = normaliser_hote(hote);
  if (!h || !hote_admis(table, fournisseur, hote)) return refus(PHRASE_SERVEUR_NON_ADMIS);
  // The box holds its own copies of the entry's values and does not depend on the table
  // afterwards.
  return BoiteAdmise{choisie->id, choisie->nom, std::move(*h), std::move(valide->adresse), choisie->port,
                     choisie->gmail};
}

Resultat<void> verifier_mot_de_passe(std::string_view mot_de_passe) {
  // The limit is in UTF-16 units, not bytes: 200 times "é" is 400 bytes but counts 200 and fits
  // under 255.
  auto n = longueur_utf16(mot_de_passe);
  if (n < 1 || n > LONGUEUR_MAX_MOT_DE_PASSE || contient_fin_de_ligne(mot_de_passe))
    return std::unexpected(refus_requete(PHRASE_MOT_DE_PASSE_INUTILISABLE));
  return {};
}

}  // namespace velto::anciens_mails
