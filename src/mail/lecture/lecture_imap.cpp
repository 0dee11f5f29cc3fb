/*
 * Sends IMAP fetches and searches on the caller's session and turns the untagged answers into
 * message structures, sections, raw bytes, list records and previews. A FETCH answer first becomes
 * name/value pairs whose values are pointers into the parsed response, so that response must
 * outlive them. Answers are matched by UID, since a server may split a message's data or add items
 * of its own. For a list, lire_entetes makes the records and picks each message's preview part
 * from its BODYSTRUCTURE, extraits then fetches the start of those parts, and classer_selon_uids
 * sorts the records into a given order. Message content is fetched with BODY.PEEK, which leaves
 * \Seen unset.
 */
#include "mail/lecture/lecture_imap.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_mime.hpp"

namespace velto::mail {

namespace {

using imap::Valeur;

// Gives null both for a value that is not a list and for an index past its end. Together with
// texte, parametres and disposition_de, which accept null, this lets decrire_structure read
// trailing fields that a server may leave out.
const Valeur* element(const Valeur& v, std::size_t i) {
  if (v.nature != Valeur::Nature::Liste || i >= v.elements.size()) return nullptr;
  return &v.elements[i];
}

std::optional<std::string> texte(const Valeur* v) {
  if (v == nullptr) return std::nullopt;
  return v->texte_ou_nil();
}

// Reads a flat list of alternating names and values: ("charset" "utf-8" "name" "a.txt") gives two
// pairs. A name without a value at the end is dropped, as is a pair whose name is not text; a
// value that is not text becomes an empty string, so the parameter still counts as present.
std::vector<std::pair<std::string, std::string>> parametres(const Valeur* v) {
  std::vector<std::pair<std::string, std::string>> r;
  if (v == nullptr || v->nature != Valeur::Nature::Liste) return r;
  for (std::size_t i = 0; i + 1 < v->elements.size(); i += 2) {
    auto n = v->elements[i].texte_ou_nil();
    auto val = v->elements[i + 1].texte_ou_nil();
    if (n) r.emplace_back(*n, val.value_or(""));
  }
  return r;
}

// The first parameter of that name wins when a name is repeated.
std::optional<std::string> parametre_structure(const std::vector<std::pair<std::string, std::string>>& p,
                                               std::string_view nom) {
  for (const auto& [n, v] : p)
    if (egal_sans_casse_ascii(n, nom)) return v;
  return std::nullopt;
}

// A disposition is a list such as ("attachment" ("filename" "a.txt")), of which only the first
// element is kept. NIL is not a list and so reads as no disposition.
std::optional<std::string> disposition_de(const Valeur* v) {
  if (v == nullptr || v->nature != Valeur::Nature::Liste || v->elements.empty()) return std::nullopt;
  return v->elements[0].texte_ou_nil();
}

// The comparison is exact, so `nom` must be in upper case, as elements_fetch stores the names. The
// pointer returned is into `item` and does not survive a change to it.
const ElementsFetch::value_type* trouver(const ElementsFetch& item, std::string_view nom) {
  for (const auto& e : item)
    if (e.first == nom) return &e;
  return nullptr;
}

// The UID of a FETCH item when it is one of those asked for.
std::optional<std::uint32_t> uid_voulu(const ElementsFetch& item, const std::set<std::uint32_t>& voulus) {
  const auto* u = trouver(item, "UID");
  if (u == nullptr) return std::nullopt;
  auto uid = u->second->nombre();
  if (!uid || !voulus.contains(*uid)) return std::nullopt;
  return uid;
}

// The FETCH items of the UIDs asked for, one per UID in the order of its first
// item. A server may split one item or add flag changes of its own: the items
// of one UID are merged, a later value of a name replacing the earlier one;
// items of other UIDs, and items without UID, are dropped.
std::vector<ElementsFetch> items_des_uids(const imap::Reponses& r, const std::set<std::uint32_t>& voulus) {
  std::vector<ElementsFetch> items;
  std::map<std::uint32_t, std::size_t> place;
  for (const auto& rep : r.non_etiquetees) {
    if (!rep.est("FETCH")) continue;
    ElementsFetch e = elements_fetch(rep);
    auto uid = uid_voulu(e, voulus);
    if (!uid) continue;
    // The index is taken before the push, so it is the place the new item is about to get. For a
    // UID already seen, emplace changes nothing and returns the earlier place.
    auto [p, nouveau] = place.emplace(*uid, items.size());
    if (nouveau) {
      items.push_back(std::move(e));
      continue;
    }
    auto& item = items[p->second];
    // Example: (UID 7 FLAGS ()) followed by (UID 7 FLAGS (\Seen)) leaves one item for 7 whose
    // FLAGS is the second list; a name the first item lacked is appended.
    for (auto& x : e) {
      auto meme = std::find_if(item.begin(), item.end(), [&](const auto& y) { return y.first == x.first; });
      if (meme != item.end())
        meme->second = x.second;
      else
        item.push_back(std::move(x));
    }
  }
  return items;
}

// The FETCH item of `uid` among the answers, when there is one.
std::optional<ElementsFetch> item_du_uid(const imap::Reponses& r, std::uint32_t uid) {
  // The item returned still points into `r`, so callers keep the answers alive for as long as they
  // read it.
  auto items = items_des_uids(r, {uid});
  if (items.empty()) return std::nullopt;
  return std::move(items.front());
}

std::string absent(std::string_view texte_absent) {
  return erreur_mail(code::dossier_introuvable, texte_absent);
}

}  // namespace

// (UID 7 FLAGS (\Seen)) gives two pairs, "UID" and "FLAGS", each with a pointer to its value
// inside `r`; nothing is copied but the names. A response whose first value is not a list gives no
// pairs.
ElementsFetch elements_fetch(const imap::Reponse& r) {
  ElementsFetch e;
  if (r.valeurs.empty() || r.valeurs[0].nature != Valeur::Nature::Liste) return e;
  const auto& l = r.valeurs[0].elements;
  for (std::size_t i = 0; i + 1 < l.size(); i += 2) {
    // Steps over the value as well as the name, so the following pairs stay aligned.
    if (l[i].nature != Valeur::Nature::Atome) continue;
    e.emplace_back(majuscules_ascii(l[i].texte), &l[i + 1]);
  }
  return e;
}

std::optional<std::string> section_de(std::string_view nom) {
  std::string m = majuscules_ascii(nom);
  std::size_t debut;
  if (m.starts_with("BODY[")) debut = 5;
  else if (m.starts_with("BODY.PEEK[")) debut = 10;
  else return std::nullopt;
  // Searching for the last bracket drops what follows it: "BODY[1.2]<0>", the answer to a partial
  // fetch, gives "1.2". "BODY[]" gives an empty string, which stands for the whole message and
  // differs from nullopt.
  std::size_t fin = m.rfind(']');
  if (fin == std::string::npos || fin < debut) return std::nullopt;
  return m.substr(debut, fin - debut);
}

std::string nom_encodage(std::string_view jeton) {
  std::string m = minuscules_ascii(jeton);
  for (const char* connu : {"7bit", "8bit", "binary", "base64", "quoted-printable"})
    if (m == connu) return m;
  return std::string(jeton);
}

// A list whose first element is itself a list is a multipart, otherwise it is a single part.
// Recursion builds the tree depth first, and one child that cannot be read makes the whole tree
// nullopt, since skipping it would shift the part numbers of the children after it.
std::optional<DescriptionPartie> decrire_structure(const Valeur& v) {
  if (v.nature != Valeur::Nature::Liste || v.elements.empty()) return std::nullopt;
  DescriptionPartie d;
  if (v.elements[0].nature == Valeur::Nature::Liste) {
    d.multipart = true;
    std::size_t i = 0;
    for (; i < v.elements.size() && v.elements[i].nature == Valeur::Nature::Liste; ++i) {
      auto enfant = decrire_structure(v.elements[i]);
      if (!enfant) return std::nullopt;
      d.enfants.push_back(std::move(*enfant));
    }
    // `i` now stands just after the last child. With two children, the subtype is at 2, the
    // parameters at 3 and the disposition at 4.
    auto sous_type = texte(element(v, i));
    d.type_media = "multipart/" + minuscules_ascii(sous_type.value_or("mixed"));
    d.parametres = parametres(element(v, i + 1));
    d.frontiere = parametre_structure(d.parametres, "boundary");
    d.disposition = disposition_de(element(v, i + 2));
    return d;
  }
  auto type = texte(element(v, 0));
  auto sous_type = texte(element(v, 1));
  if (!type || !sous_type) return std::nullopt;
  std::string t = minuscules_ascii(*type), st = minuscules_ascii(*sous_type);
  d.type_media = t + "/" + st;
  d.parametres = parametres(element(v, 2));
  d.a_identifiant = texte(element(v, 3)).has_value();
  d.encodage = nom_encodage(texte(element(v, 5)).value_or("7bit"));
  if (const Valeur* taille = element(v, 6)) d.octets = taille->nombre().value_or(0);
  // Index of the MD5 field. Fields 0 to 6 are common to single parts; text then adds a line count,
  // and an encapsulated message adds an envelope, a body and a line count. The disposition that
  // follows the MD5 is thus at 8, 9 or 11.
  std::size_t extension = 7;
  if (t == "text") {
    extension = 8;  // lines
  } else if (t == "message" && (st == "rfc822" || st == "global") && element(v, 8) != nullptr &&
             element(v, 8)->nature == Valeur::Nature::Liste) {
    d.encapsule = true;
    extension = 10;  // envelope, body, lines
  }
  d.disposition = disposition_de(element(v, extension + 1));  // after the MD5
  d.piece_jointe = d.disposition && egal_sans_casse_ascii(*d.disposition, "attachment");
  return d;
}

// Walks the tree in order, counting attachments and noting the first plain and first HTML part fit
// for a preview. `chemin` is the path of `noeud` on entry and is restored before returning, so the
// caller passes an empty one for the root.
void resumer_structure(const DescriptionPartie& noeud, Chemin& chemin, ResumeStructure& resume) {
  if (noeud.multipart) {
    for (std::size_t i = 0; i < noeud.enfants.size(); ++i) {
      // IMAP numbers parts from 1: the second child of the first child has the path 1, 2.
      chemin.push_back(static_cast<std::uint32_t>(i + 1));
      resumer_structure(noeud.enfants[i], chemin, resume);
      chemin.pop_back();
    }
    return;
  }
  // A forwarded message counts as one attachment, and its own parts are neither counted nor used
  // for the preview.
  if (noeud.encapsule) {
    ++resume.nombre_pieces;
    return;
  }
  if (noeud.type_media.starts_with("text/")) {
    // A text part is an attachment when its disposition says so, or when it has a name and no
    // disposition at all. A named part marked "inline" therefore stays a candidate for the
    // preview.
    if (noeud.disposition) {
      if (egal_sans_casse_ascii(*noeud.disposition, "attachment")) {
        ++resume.nombre_pieces;
        return;
      }
    } else if (parametre_structure(noeud.parametres, "name")) {
      ++resume.nombre_pieces;
      return;
    }
    PartieApercu p;
    // A message that is not multipart has an empty path here, yet IMAP addresses its only body as
    // part 1.
    p.chemin = chemin.empty() ? Chemin{1} : chemin;
    p.encodage = noeud.encodage;
    p.jeu = parametre_structure(noeud.parametres, "charset").value_or("utf-8");
    p.html = noeud.type_media == "text/html";
    // Text of a subtype other than html goes to `texte`. Later candidates of the same kind are
    // neither kept nor counted as attachments.
    auto& place = p.html ? resume.html : resume.texte;
    if (!place) place = std::move(p);
    return;
  }
  // An image with a content identifier is taken as part of the HTML body and is not counted,
  // unless it is explicitly an attachment.
  if (noeud.type_media.starts_with("image/") && noeud.a_identifiant) {
    if (noeud.piece_jointe) ++resume.nombre_pieces;
    return;
  }
  ++resume.nombre_pieces;
}

// `nombre_pieces` is copied into the summary as given, because it comes from the structure and not
// from the flags; callers that have not read a structure pass 0. Fields the server left out keep
// their defaults.
std::optional<ResumeMessage> lire_drapeaux(const ElementsFetch& item, std::uint32_t nombre_pieces) {
  const auto* u = trouver(item, "UID");
  if (u == nullptr || !u->second->nombre()) return std::nullopt;
  ResumeMessage r;
  r.uid = *u->second->nombre();
  r.nombre_pieces = nombre_pieces;
  if (const auto* t = trouver(item, "RFC822.SIZE")) r.taille = t->second->nombre().value_or(0);
  if (const auto* d = trouver(item, "INTERNALDATE"))
    if (auto texte_date = d->second->texte_ou_nil()) r.date_interne = lire_date_interne(*texte_date);
  if (const auto* f = trouver(item, "FLAGS"); f != nullptr && f->second->nature == Valeur::Nature::Liste) {
    std::vector<std::string> drapeaux;
    for (const auto& x : f->second->elements) {
      // System flags such as \Seen are atoms; anything else in the list is ignored. The atoms are
      // also collected so that a_mdn_envoye can look for its keyword among them.
      if (x.nature != Valeur::Nature::Atome) continue;
      drapeaux.push_back(x.texte);
      if (x.est_atome("\\Seen")) r.vu = true;
      if (x.est_atome("\\Answered")) r.repondu = true;
      if (x.est_atome("\\Flagged")) r.marque = true;
      if (x.est_atome("\\Draft")) r.brouillon = true;
      if (x.est_atome("\\Deleted")) r.supprime = true;
    }
    r.mdn_envoye = a_mdn_envoye(drapeaux);
  }
  return r;
}

// Fails when the command fails or when no answer carries this UID. A structure that is missing or
// cannot be read is no failure: `arbre` is then left empty, which the caller has to check.
Resultat<StructureLue> lire_structure(imap::Session& s, std::uint32_t uid, std::string_view texte_absent) {
  imap::Commande c("UID FETCH");
  c.atome(fmt::format("{}", uid)).atome("(UID RFC822.SIZE BODYSTRUCTURE)");
  auto r = s.executer(c);
  if (!r) return std::unexpected(erreur_imap(r.error(), "la lecture du message"));
  auto item = item_du_uid(*r, uid);
  if (!item) return std::unexpected(absent(texte_absent));
  StructureLue lue;
  if (const auto* b = trouver(*item, "BODYSTRUCTURE")) lue.arbre = decrire_structure(*b->second);
  if (const auto* t = trouver(*item, "RFC822.SIZE")) lue.taille = t->second->nombre().value_or(0);
  return lue;
}

// Fetches several sections in one command. Unlike lire_structure, a message that is gone is
// reported through `absent` and not as an error.
Resultat<SectionsLues> lire_sections(imap::Session& s, std::uint32_t uid, const std::vector<std::string>& noms,
                                     std::string_view etape) {
  std::string requete = "(UID";
  for (const auto& n : noms) requete += " BODY.PEEK[" + n + "]";
  requete += ")";
  imap::Commande c("UID FETCH");
  c.atome(fmt::format("{}", uid)).atome(requete);
  auto r = s.executer(c);
  if (!r) return std::unexpected(erreur_imap(r.error(), etape));
  SectionsLues lues;
  auto item = item_du_uid(*r, uid);
  if (!item) {
    lues.absent = true;
    return lues;
  }
  std::map<std::string, std::string> recues;  // by section, upper-cased
  for (const auto& [nom, valeur] : *item)
    if (auto sec = section_de(nom))
      if (auto t = valeur->texte_ou_nil()) recues[*sec] = *t;
  for (const auto& n : noms) {
    // Names other than TEXT and HEADER must be part addresses, with or without ".MIME": for
    // "1.2.MIME" the check is made on "1.2". A name that fails it gets no entry in the result.
    if (n != "TEXT" && n != "HEADER") {
      std::string_view chemin = n;
      if (chemin.ends_with(".MIME")) chemin.remove_suffix(5);
      if (!adresse_piece_jointe(chemin)) continue;
    }
    // section_de upper-cases what the server sent, so the lookup does the same, while the result
    // is keyed by the name exactly as the caller wrote it. A section the server did not return has
    // no entry.
    auto t = recues.find(majuscules_ascii(n));
    if (t != recues.end()) lues.sections[n] = t->second;
  }
  // FLAGS, INTERNALDATE and the size are not requested here, so the summary normally holds little
  // more than the UID.
  lues.resume = lire_drapeaux(*item, 0).value_or(ResumeMessage{.uid = uid});
  return lues;
}

Resultat<MessageBrut> lire_message_brut(imap::Session& s, std::uint32_t uid, std::string_view etape,
                                        std::string_view texte_absent, bool avec_etat) {
  imap::Commande c("UID FETCH");
  c.atome(fmt::format("{}", uid)).atome(avec_etat ? "(UID FLAGS INTERNALDATE BODY.PEEK[])" : "(UID BODY.PEEK[])");
  auto r = s.executer(c);
  if (!r) return std::unexpected(erreur_imap(r.error(), etape));
  auto item = item_du_uid(*r, uid);
  if (!item) return std::unexpected(absent(texte_absent));
  for (const auto& [nom, valeur] : *item) {
    auto sec = section_de(nom);
    // Only "BODY[]", whose section is empty, holds the whole message.
    if (!sec || !sec->empty()) continue;
    auto t = valeur->texte_ou_nil();
    // NIL in place of the bytes ends in the same error as a message that is not there.
    if (!t) break;
    MessageBrut m;
    m.octets = std::move(*t);
    m.resume = lire_drapeaux(*item, 0).value_or(ResumeMessage{.uid = uid});
    if (const auto* f = trouver(*item, "FLAGS"); f != nullptr && f->second->nature == Valeur::Nature::Liste)
      for (const auto& x : f->second->elements)
        if (x.nature == Valeur::Nature::Atome) m.drapeaux.push_back(x.texte);
    if (const auto* d = trouver(*item, "INTERNALDATE")) m.date_interne = d->second->texte_ou_nil();
    return m;
  }
  return std::unexpected(absent(texte_absent));
}

Resultat<std::vector<std::uint32_t>> chercher_uids(imap::Session& s, const std::optional<std::string>& texte,
                                                   std::optional<Jour> du, std::optional<Jour> au) {
  // A search that cannot be expressed as a command fails here, before anything is sent.
  auto c = commande_recherche(texte, du, au);
  if (!c) return std::unexpected(c.error());
  auto r = s.executer(*c);
  if (!r) return std::unexpected(erreur_imap(r.error(), "la recherche"));
  std::vector<std::uint32_t> uids;
  for (const auto& rep : r->non_etiquetees) {
    if (!rep.est("SEARCH")) continue;
    uids.reserve(uids.size() + rep.valeurs.size());
    for (const auto& v : rep.valeurs)
      if (auto n = v.nombre()) uids.push_back(*n);
  }
  // UIDs grow as messages are added to a folder, so descending order is newest first. The sort
  // also brings equal values together, as std::unique needs: 4, 9, 4 becomes 9, 4.
  std::sort(uids.begin(), uids.end(), std::greater<>());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

namespace {

constexpr const char* champs_entetes =
    "FROM TO CC BCC REPLY-TO SUBJECT DATE MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE "
    "DISPOSITION-NOTIFICATION-TO RETURN-PATH LIST-ID LIST-UNSUBSCRIBE PRECEDENCE AUTO-SUBMITTED "
    "X-VELTO-ALERTE X-PRIORITY IMPORTANCE PRIORITY";

// The record and the preview part of one FETCH item into `lus`; nothing for
// an item without UID.
void ajouter_entete(EntetesLus& lus, const ElementsFetch& item, std::string_view dossier) {
  ResumeStructure resume;
  if (const auto* b = trouver(item, "BODYSTRUCTURE"))
    if (auto arbre = decrire_structure(*b->second)) {
      Chemin chemin;
      resumer_structure(*arbre, chemin, resume);
    }
  // Comes after the structure has been walked, since the summary takes the attachment count from
  // it.
  auto drapeaux = lire_drapeaux(item, resume.nombre_pieces);
  if (!drapeaux) return;
  // Plain text is preferred to HTML. A message with neither gets no entry, and extraits will not
  // ask for it.
  if (resume.texte) lus.apercus[drapeaux->uid] = *resume.texte;
  else if (resume.html) lus.apercus[drapeaux->uid] = *resume.html;
  // Stays empty when the server sent no header fields; the record is still made from the summary.
  std::string bloc;
  for (const auto& [nom, valeur] : item)
    if (auto sec = section_de(nom); sec && sec->starts_with("HEADER.FIELDS"))
      bloc = valeur->texte_ou_nil().value_or("");
  lus.entetes.push_back(lire_entetes_message(*drapeaux, dossier, lire_bloc_entetes(bloc)));
}

}  // namespace

// Each record is made as its FETCH item arrives, while the server still sends
// the others. When a UID comes back in more than one item, its items must be
// merged first: the records are then made again from all the answers.
Resultat<EntetesLus> lire_entetes(imap::Session& s, std::string_view dossier,
                                  const std::vector<std::uint32_t>& uids) {
  imap::Commande c("UID FETCH");
  c.atome(imap::ensemble_uids(uids))
      .atome(fmt::format("(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS ({})])",
                         champs_entetes));
  // A set, so a UID asked for twice still gives one record.
  const std::set<std::uint32_t> voulus(uids.begin(), uids.end());
  EntetesLus lus;
  lus.entetes.reserve(voulus.size());
  std::set<std::uint32_t> vus;
  bool a_fusionner = false;
  auto r = s.executer(c, [&](const imap::Reponse& rep) {
    if (a_fusionner || !rep.est("FETCH")) return;
    ElementsFetch item = elements_fetch(rep);
    auto uid = uid_voulu(item, voulus);
    if (!uid) return;
    // A second item for a UID may hold only a flag change; a record made from it alone would be a
    // duplicate without header fields. Making records stops here and starts over once all the
    // answers are in.
    if (!vus.insert(*uid).second) {
      a_fusionner = true;
      return;
    }
    ajouter_entete(lus, item, dossier);
  });
  if (!r) return std::unexpected(erreur_imap(r.error(), "la lecture des en-têtes"));
  if (a_fusionner) {
    // Both must be emptied: the records already made would otherwise appear twice, and previews of
    // the first pass would linger.
    lus.entetes.clear();
    lus.apercus.clear();
    for (const auto& item : items_des_uids(*r, voulus)) ajouter_entete(lus, item, dossier);
  }
  return lus;
}

// Groups the messages by preview section so that each group takes one command: UIDs 5 and 8 with
// section 1 and UID 9 with section 1.1 make two fetches. Messages without a preview part keep
// their record unchanged.
Resultat<void> extraits(imap::Session& s, std::vector<MailHeaderDto>& entetes,
                        const std::map<std::uint32_t, PartieApercu>& apercus) {
  std::map<std::string, std::vector<std::uint32_t>> groupes;
  for (const auto& [uid, partie] : apercus) groupes[chemin_en_texte(partie.chemin)].push_back(uid);
  for (const auto& [section, uids] : groupes) {
    imap::Commande c("UID FETCH");
    // The partial range asks for at most the first `octets_extrait` bytes, so a long body is not
    // transferred whole.
    c.atome(imap::ensemble_uids(uids)).atome(fmt::format("(UID BODY.PEEK[{}]<0.{}>)", section, octets_extrait));
    auto r = s.executer(c);
    if (!r) {
      // A refusal by the server costs only this group its previews. Other failures end the
      // function, and the previews of earlier groups are by then already in `entetes`.
      if (r.error().genre == imap::GenreEchec::No || r.error().genre == imap::GenreEchec::Bad) continue;
      return std::unexpected(erreur_imap(r.error(), "la lecture des extraits"));
    }
    std::map<std::uint32_t, std::string> textes;
    for (const auto& rep : r->non_etiquetees) {
      if (!rep.est("FETCH")) continue;
      ElementsFetch item = elements_fetch(rep);
      const auto* u = trouver(item, "UID");
      if (u == nullptr || !u->second->nombre()) continue;
      auto p = apercus.find(*u->second->nombre());
      if (p == apercus.end()) continue;
      for (const auto& [nom, valeur] : item) {
        auto sec = section_de(nom);
        // The server may send unrelated items, so both the UID and the section must match before
        // the bytes are decoded with that part's encoding and charset.
        if (!sec || *sec != section) continue;
        if (auto donnees = valeur->texte_ou_nil()) textes[p->first] = decoder_extrait(*donnees, p->second);
      }
    }
    for (auto& h : entetes) {
      auto t = textes.find(h.uid);
      if (t == textes.end()) continue;
      h.preview = t->second;
      // `at` cannot throw here, as the UIDs in `textes` were found in `apercus` above.
      h.previewIsHtml = apercus.at(h.uid).html;
    }
  }
  return {};
}

void classer_selon_uids(std::vector<MailHeaderDto>& entetes, const std::vector<std::uint32_t>& uids) {
  std::map<std::uint32_t, std::size_t> position;
  // emplace keeps the first position of a UID listed twice.
  for (std::size_t i = 0; i < uids.size(); ++i) position.emplace(uids[i], i);
  auto rang = [&](const MailHeaderDto& h) {
    auto p = position.find(h.uid);
    // Records whose UID is not in the list share the last rank, and the stable sort keeps them in
    // their present order. With uids 9, 4, the records 4, 7, 9 have ranks 1, 2, 0 and come out as
    // 9, 4, 7.
    return p == position.end() ? uids.size() : p->second;
  };
  std::stable_sort(entetes.begin(), entetes.end(),
                   [&](const MailHeaderDto& a, const MailHeaderDto& b) { return rang(a) < rang(b); });
}

}  // namespace velto::mail
