// Fingerprints, sealed records and the folder state of the mail copy.
#include "cache_mail/enregistrements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "commun/crypto.hpp"
#include "commun/deflate.hpp"
#include "commun/json.hpp"
#include "commun/texte.hpp"
#include "mail/imap/connexion_imap.hpp"

namespace velto::cache_mail {

namespace {
// The one text for a record that cannot be opened or read, whatever step failed.
const std::string& illisible() {
  static const std::string t(mail::texte_copie_illisible);
  return t;
}

// The NUL marks where the first part ends: without it "ab" with "c" and "a" with "bc" would give
// the same message, hence the same fingerprint.
std::string avec_zero(std::string_view a, std::string_view b) {
  std::string m(a);
  m += '\0';
  m += b;
  return m;
}
}  // namespace

std::string cle_boite(std::string_view boite) { return mail::cle_utilisateur(rogner_unicode(boite)); }

// Keeps the first 16 of the 32 bytes of the HMAC, so 32 hexadecimal digits. The result depends on
// the copy's key: under another key the same box or folder gets another fingerprint, and rows
// stored under the old one are no longer found.
std::string empreinte_hex(const Copie& copie, std::string_view message) {
  return hex_minuscule(hmac_sha256(copie.cle_empreintes, message).substr(0, 16));
}

// The box goes through `cle_boite` here, so callers may pass the address as typed or its key. The
// leading word keeps box and folder fingerprints apart.
std::string empreinte_boite(const Copie& copie, std::string_view boite) {
  return empreinte_hex(copie, avec_zero("boite", cle_boite(boite)));
}

// Only the box is normalised. The path is hashed byte for byte, so two spellings of a path are two
// folders.
std::string empreinte_dossier(const Copie& copie, std::string_view boite, std::string_view chemin) {
  return empreinte_hex(copie, avec_zero(avec_zero("dossier", cle_boite(boite)), chemin));
}

// These texts are the associated data of the sealed records: a blob opens only with the very text
// it was sealed with. The header of uid 42 is bound to "<folder key>/42/entete", so it does not
// open under another uid, in another folder or as a folder state. Changing a format here makes the
// records already stored unreadable.
std::string donnees_etat(std::string_view cle_dossier) { return fmt::format("{}/etat", cle_dossier); }
std::string donnees_liste(std::string_view boite) { return fmt::format("{}/liste", boite); }
std::string donnees_entete(std::string_view cle_dossier, std::uint32_t uid) {
  return fmt::format("{}/{}/entete", cle_dossier, uid);
}

// Compressed before it is sealed, since encrypted bytes no longer compress.
// `ouvrir_enregistrement` undoes the two steps in the reverse order.
Resultat<std::string> sceller_enregistrement(const Copie& copie, std::string_view donnees_associees,
                                             std::string_view json) {
  auto scelle = sceller_par_genre(copie.cle_chiffrement, deflate_brut(json, NIVEAU_COMPRESSION), donnees_associees);
  if (!scelle) return std::unexpected(mail::texte_echec_copie(scelle.error()));
  return std::move(*scelle);
}

// For a single record: builds an opener from the copy's key for this call. To read many records,
// build one opener and use the other overload.
Resultat<std::string> ouvrir_enregistrement(const Copie& copie, std::string_view donnees_associees,
                                            std::string_view blob) {
  OuvreurScelle ouvreur(copie.cle_chiffrement);
  return ouvrir_enregistrement(ouvreur, donnees_associees, blob);
}

// A blob that is too short, one that does not open under this key and associated data, and one
// that does not inflate all give the same error, so a caller cannot tell the causes apart.
Resultat<std::string> ouvrir_enregistrement(OuvreurScelle& ouvreur, std::string_view donnees_associees,
                                            std::string_view blob) {
  if (blob.size() < 28) return std::unexpected(illisible());
  auto clair = ouvreur.ouvrir(blob, donnees_associees);
  if (!clair) return std::unexpected(illisible());
  auto json = inflate_brut(*clair);
  if (!json) return std::unexpected(illisible());
  return *json;
}

// The member names are the ones `lire_etat_json` looks up, so the two functions change together. A
// missing modseq is written as null, which the reader takes like an absent member.
std::string ecrire_etat_json(const EtatDossier& e) {
  Json j = Json::object();
  j["boite"] = e.boite;
  j["chemin"] = e.chemin;
  j["uidvalidity"] = e.uidvalidity;
  j["uidnext"] = e.uidnext;
  j["messages"] = e.messages;
  j["modseq"] = e.modseq ? Json(*e.modseq) : Json(nullptr);
  j["depuis"] = e.depuis;
  j["synchro"] = e.synchro;
  j["format"] = e.format;
  return ecrire_json(j);
}

namespace {
// A required member read by `lire`, or the reader's error.
template <typename F>
auto requis(const Json& objet, std::string_view cle, F lire) -> decltype(lire(objet)) {
  // The return type is the one of `lire`, so a missing member and a malformed one reach the caller
  // through the same Resultat.
  const Json* v = membre(objet, cle);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", cle));
  return lire(*v);
}
}  // namespace

// Every member is required except "modseq" and "format". The detailed errors are for direct
// callers: through `lire_etat_dossier` they are replaced by the single unreadable text.
Resultat<EtatDossier> lire_etat_json(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(std::string("l’état d’un dossier n’est pas un objet"));
  auto boite = requis(*j, "boite", json_texte);
  if (!boite) return std::unexpected(boite.error());
  auto chemin = requis(*j, "chemin", json_texte);
  if (!chemin) return std::unexpected(chemin.error());
  auto uidvalidity = requis(*j, "uidvalidity", json_u32);
  if (!uidvalidity) return std::unexpected(uidvalidity.error());
  auto uidnext = requis(*j, "uidnext", json_u32);
  if (!uidnext) return std::unexpected(uidnext.error());
  auto messages = requis(*j, "messages", json_u32);
  if (!messages) return std::unexpected(messages.error());
  auto depuis = requis(*j, "depuis", json_texte);
  if (!depuis) return std::unexpected(depuis.error());
  auto synchro = requis(*j, "synchro", json_i64);
  if (!synchro) return std::unexpected(synchro.error());
  // The values follow the declaration order of EtatDossier. The nullopt and the last 0 hold the
  // places of modseq and format until the optional members are read below.
  EtatDossier e{*boite, *chemin, *uidvalidity, *uidnext, *messages, std::nullopt, *depuis, *synchro, 0};
  if (const Json* m = membre(*j, "modseq"); m && !m->is_null()) {
    auto v = json_u64(*m);
    if (!v) return std::unexpected(v.error());
    e.modseq = *v;
  }
  // A state without "format" keeps 0. A null is not passed over as it is for modseq, but goes to
  // `json_u32`.
  if (const Json* f = membre(*j, "format")) {
    auto v = json_u32(*f);
    if (!v) return std::unexpected(v.error());
    e.format = *v;
  }
  return e;
}

namespace {
// Opens a blob and reads it with `lire`; every failure is the one text.
template <typename T, typename F>
Resultat<T> ouvrir_et_lire(OuvreurScelle& ouvreur, std::string_view donnees_associees, std::string_view blob, F lire) {
  auto json = ouvrir_enregistrement(ouvreur, donnees_associees, blob);
  if (!json) return std::unexpected(json.error());
  auto r = lire(*json);
  // The reader's own message is dropped here, while an error of the opening already carries the
  // common text.
  if (!r) return std::unexpected(illisible());
  return std::move(*r);
}
}  // namespace

Resultat<EtatDossier> lire_etat_dossier(const Copie& copie, std::string_view donnees_associees,
                                        std::string_view blob) {
  OuvreurScelle ouvreur(copie.cle_chiffrement);
  return ouvrir_et_lire<EtatDossier>(ouvreur, donnees_associees, blob, lire_etat_json);
}

Resultat<mail::MailHeaderDto> lire_entete(const Copie& copie, std::string_view donnees_associees,
                                          std::string_view blob) {
  OuvreurScelle ouvreur(copie.cle_chiffrement);
  return lire_entete(ouvreur, donnees_associees, blob);
}

// For a run of headers under one key: the caller keeps the opener, and only the associated data
// changes from one record to the next.
Resultat<mail::MailHeaderDto> lire_entete(OuvreurScelle& ouvreur, std::string_view donnees_associees,
                                          std::string_view blob) {
  return ouvrir_et_lire<mail::MailHeaderDto>(ouvreur, donnees_associees, blob, mail::lire_entete_texte);
}

// For header text that is already opened and inflated, with the same error as the sealed path.
Resultat<mail::MailHeaderDto> entete_du_texte(std::string_view json) {
  auto e = mail::lire_entete_texte(json);
  if (!e) return std::unexpected(illisible());
  return std::move(*e);
}

// Filled by position: the order must stay the declaration order of DrapeauxEntete, as a swap
// between two booleans would compile without a word.
DrapeauxEntete drapeaux_de(const mail::MailHeaderDto& e) {
  return {e.seen, e.answered, e.flagged, e.draft, e.deleted, e.mdnSent};
}

namespace {

bool blanc_json(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A walk over one JSON text that passes over values without reading them.
class Parcours {
 public:
  // Holds only a view: the text must outlive the walk and the pieces `chaine` returns, which point
  // into it.
  explicit Parcours(std::string_view texte) : t_(texte) {}

  // The next non-blank character when it is `c`, then taken.
  bool prendre(char c) {
    // On a mismatch the blanks are passed but the character stays, so the caller can try another
    // one at the same place.
    blancs();
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool au_bout() {
    blancs();
    return i_ == t_.size();
  }
  // The bytes of a string up to its closing quote (the opening one taken);
  // `echappe` says whether they hold an escape. A quote ends the string when
  // an even number of backslashes stands before it.
  std::optional<std::string_view> chaine(bool& echappe) {
    const std::size_t debut = i_;
    std::size_t j = i_;
    for (;;) {
      j = t_.find('"', j);
      if (j == std::string_view::npos) return std::nullopt;
      // Counts the backslashes just before the quote, never going back past the start of the
      // string. In a\"b" the first quote has one before it and belongs to the text; in a\\" there
      // are two, an escaped backslash, and the quote closes the string.
      std::size_t barres = 0;
      while (j - barres > debut && t_[j - barres - 1] == '\\') ++barres;
      if (barres % 2 == 0) break;
      ++j;
    }
    i_ = j + 1;
    const std::string_view contenu = t_.substr(debut, j - debut);
    echappe = contenu.find('\\') != std::string_view::npos;
    return contenu;
  }
  std::optional<bool> booleen() {
    blancs();
    // Only the start is compared. In "truex" the "x" is left over, and the caller then finds
    // neither a comma nor a closing brace.
    const std::string_view reste = t_.substr(i_);
    if (reste.starts_with("true")) {
      i_ += 4;
      return true;
    }
    if (reste.starts_with("false")) {
      i_ += 5;
      return false;
    }
    return std::nullopt;
  }
  // Passes over one value: a string whole, an object or an array to its
  // matching bracket (strings inside passed over whole), anything else up to
  // the next separator.
  bool sauter() {
    blancs();
    if (i_ >= t_.size()) return false;
    bool echappe;
    if (t_[i_] == '"') {
      ++i_;
      return chaine(echappe).has_value();
    }
    if (t_[i_] == '{' || t_[i_] == '[') {
      // One depth serves both kinds of bracket: {"a":[1,2]} goes 1, 2, 1, 0, and the value ends at
      // the 0.
      int profondeur = 0;
      while (i_ < t_.size()) {
        const char c = t_[i_++];
        // Strings are passed over whole, so a bracket or brace inside a subject does not change
        // the depth.
        if (c == '"') {
          if (!chaine(echappe)) return false;
        } else if (c == '{' || c == '[') {
          ++profondeur;
        } else if ((c == '}' || c == ']') && --profondeur == 0) {
          return true;
        }
      }
      return false;
    }
    const std::size_t debut = i_;
    while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != '}' && t_[i_] != ']' && !blanc_json(t_[i_])) ++i_;
    // False when nothing stood there, as after the colon in {"a":,}.
    return i_ > debut;
  }

 private:
  void blancs() {
    while (i_ < t_.size() && blanc_json(t_[i_])) ++i_;
  }
  std::string_view t_;
  std::size_t i_ = 0;
};

// Ties a JSON member name to the field it fills. The position in the table is also the flag's bit
// in `vus`.
struct ChampDrapeau {
  std::string_view nom;
  bool DrapeauxEntete::*champ;
};
// The order matters: the required mask covers the first five entries, bits 0 to 4, and "mdnSent"
// at bit 5 stays optional. An entry inserted before it would shift the bits away from the mask.
constexpr ChampDrapeau CHAMPS_DRAPEAUX[] = {
    {"seen", &DrapeauxEntete::seen},   {"answered", &DrapeauxEntete::answered},
    {"flagged", &DrapeauxEntete::flagged}, {"draft", &DrapeauxEntete::draft},
    {"deleted", &DrapeauxEntete::deleted}, {"mdnSent", &DrapeauxEntete::mdnSent},
};
// seen to deleted: the flags every header record holds.
constexpr unsigned DRAPEAUX_REQUIS = 0b11111;

}  // namespace

// Reads the flags in one walk, without building a JSON tree or decoding the other members, which
// are passed over by `sauter`. Anything unexpected gives nullopt, never a partly filled result.
std::optional<DrapeauxEntete> drapeaux_entete_json(std::string_view json) {
  Parcours p(json);
  if (!p.prendre('{')) return std::nullopt;
  DrapeauxEntete d;
  unsigned vus = 0;
  if (!p.prendre('}')) {
    do {
      bool echappe = false;
      if (!p.prendre('"')) return std::nullopt;
      auto nom = p.chaine(echappe);
      // A name with an escape is refused, not passed over: it is compared undecoded, so it could
      // spell a flag without being recognised as one.
      if (!nom || echappe || !p.prendre(':')) return std::nullopt;
      const auto* c = std::find_if(std::begin(CHAMPS_DRAPEAUX), std::end(CHAMPS_DRAPEAUX),
                                   [&](const ChampDrapeau& x) { return x.nom == *nom; });
      if (c == std::end(CHAMPS_DRAPEAUX)) {
        if (!p.sauter()) return std::nullopt;
        // In a do-while, `continue` goes to the condition, so the comma after the passed value is
        // still taken.
        continue;
      }
      // "flagged" is at index 2, so its bit is 4.
      const unsigned bit = 1u << unsigned(c - std::begin(CHAMPS_DRAPEAUX));
      auto v = p.booleen();
      // A flag given twice is refused, since nothing says which value would count. So is a value
      // other than true or false.
      if (!v || (vus & bit)) return std::nullopt;
      vus |= bit;
      d.*(c->champ) = *v;
    } while (p.prendre(','));
    // No comma followed, so the object must close here. After a trailing comma the loop asks for
    // another name and fails on the brace.
    if (!p.prendre('}')) return std::nullopt;
  }
  // The five required flags give 31, and 63 with "mdnSent", which the mask brings back to 31.
  // Without "draft" (bit 8) the result is 23 and the record is refused, as is an empty object with
  // 0. Text after the closing brace is refused too.
  if (!p.au_bout() || (vus & DRAPEAUX_REQUIS) != DRAPEAUX_REQUIS) return std::nullopt;
  return d;
}

// The list is read whole or not at all: one folder that cannot be read fails it, so a caller never
// takes a shortened list for the full one. The messages inside the lambda do not come out, as
// `ouvrir_et_lire` puts the common text in their place.
Resultat<std::vector<mail::MailFolderDto>> lire_liste_dossiers(const Copie& copie,
                                                               std::string_view donnees_associees,
                                                               std::string_view blob) {
  OuvreurScelle ouvreur(copie.cle_chiffrement);
  return ouvrir_et_lire<std::vector<mail::MailFolderDto>>(
      ouvreur, donnees_associees, blob, [](std::string_view texte) -> Resultat<std::vector<mail::MailFolderDto>> {
        auto j = lire_json(texte);
        if (!j) return std::unexpected(j.error());
        if (!j->is_array()) return std::unexpected(std::string("pas une liste"));
        std::vector<mail::MailFolderDto> v;
        for (const auto& d : *j) {
          auto lu = mail::lire_dossier(d);
          if (!lu) return std::unexpected(lu.error());
          v.push_back(std::move(*lu));
        }
        return v;
      });
}

Resultat<mail::MailBodyDto> lire_corps_copie(const Copie& copie, std::string_view donnees_associees,
                                             std::string_view blob) {
  OuvreurScelle ouvreur(copie.cle_chiffrement);
  return lire_corps_copie(ouvreur, donnees_associees, blob);
}

// The associated data must be the text the body was sealed with, and the opener can serve for
// several bodies in a row.
Resultat<mail::MailBodyDto> lire_corps_copie(OuvreurScelle& ouvreur, std::string_view donnees_associees,
                                             std::string_view blob) {
  return ouvrir_et_lire<mail::MailBodyDto>(ouvreur, donnees_associees, blob, mail::lire_corps_texte);
}

}  // namespace velto::cache_mail
