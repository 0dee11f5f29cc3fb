/*
 * Builds the header record of a message from its raw header fields and the state reported by the
 * server, and reads read-receipt reports. lire_entetes_message assembles the record from the small
 * readers above it, each of which handles one kind of value and gives an empty result, false or a
 * fallback when the field is absent or unusable. Receipt reports go through
 * lire_rapport_accuse_brut, which collects the raw fields, then lire_accuse, which reduces them to
 * what is displayed. Nothing is shared between calls.
 */
#include "mail/lecture/lecture_entetes.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "commun/temps.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"

namespace velto::mail {

bool a_mdn_envoye(const std::vector<std::string>& drapeaux) {
  for (const auto& d : drapeaux)
    if (egal_sans_casse_ascii(d, "$MDNSent")) return true;
  return false;
}

namespace {

const std::array<const char*, 12> mois_anglais{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields of "dd-Mon-yyyy hh:mm:ss +zzzz" (the day possibly space-padded).
struct DateInterne {
  int jour = 0, mois = 0, annee = 0, heure = 0, minute = 0, seconde = 0;
  char signe = '+';
  int zone = 0;  // hhmm
};

// All eight conversions must succeed. %d skips the blank of a space-padded day, while %3c stores
// three letters without a terminator: the zeroed fourth byte of m ends the string for the month
// comparison.
std::optional<DateInterne> decomposer_date_interne(std::string_view texte) {
  std::string t(rogner_ascii(texte));
  DateInterne d;
  char m[4] = {0};
  if (std::sscanf(t.c_str(), "%d-%3c-%4d %2d:%2d:%2d %c%4d", &d.jour, m, &d.annee, &d.heure, &d.minute, &d.seconde,
                  &d.signe, &d.zone) != 8)
    return std::nullopt;
  if (d.signe != '+' && d.signe != '-') return std::nullopt;
  // Stays at -1 when no month name matches, which the range test below refuses; a match gives 0 to
  // 11, as std::tm expects.
  d.mois = -1;
  for (int i = 0; i < 12; ++i)
    if (egal_sans_casse_ascii(m, mois_anglais[static_cast<std::size_t>(i)])) d.mois = i;
  if (d.mois < 0 || d.jour < 1 || d.jour > 31 || d.heure > 23 || d.minute > 59 || d.seconde > 60 || d.zone < 0 ||
      d.zone > 9999)
    return std::nullopt;
  return d;
}

}  // namespace

std::optional<std::int64_t> lire_date_interne(std::string_view texte) {
  auto d = decomposer_date_interne(texte);
  if (!d) return std::nullopt;
  std::tm tm{};
  tm.tm_year = d->annee - 1900;
  tm.tm_mon = d->mois;
  tm.tm_mday = d->jour;
  tm.tm_hour = d->heure;
  tm.tm_min = d->minute;
  tm.tm_sec = d->seconde;
  // timegm reads the fields as UTC whatever the machine's time zone; the message's own offset is
  // applied afterwards.
  std::int64_t base = timegm(&tm);
  // The zone is hhmm, not a number of minutes: 0230 gives 2 * 3600 + 30 * 60 = 9000 seconds. A
  // plus zone is ahead of UTC, so 12:00 +0200 becomes 10:00.
  int decalage = (d->zone / 100) * 3600 + (d->zone % 100) * 60;
  return d->signe == '+' ? base - decalage : base + decalage;
}

// Rewrites the date in one fixed form and keeps its zone: "5-jan-2024 08:00:00 +0100" gives
// "05-Jan-2024 08:00:00 +0100".
std::optional<std::string> date_pour_depot(std::string_view texte) {
  auto d = decomposer_date_interne(texte);
  if (!d) return std::nullopt;
  return fmt::format("{:02}-{}-{:04} {:02}:{:02}:{:02} {}{:04}", d->jour, mois_anglais[static_cast<std::size_t>(d->mois)],
                     d->annee, d->heure, d->minute, d->seconde, d->signe, d->zone);
}

// First reads a strict run of "<...>" items, which also separates "<a@x><b@x>" written without a
// blank. If anything stands outside brackets, or one is left open, the value is reread as
// blank-separated words stripped of their brackets: "<a@x> b@x" gives a@x and b@x.
std::vector<std::string> lire_identifiants(const std::optional<std::string>& valeur) {
  std::vector<std::string> r;
  if (!valeur) return r;
  std::string_view reste = rogner_ascii(*valeur);
  if (reste.empty()) return r;
  bool bon = true;
  while (!reste.empty()) {
    if (reste.front() != '<') {
      bon = false;
      break;
    }
    std::size_t fin = reste.find('>');
    if (fin == std::string_view::npos) {
      bon = false;
      break;
    }
    r.emplace_back(reste.substr(1, fin - 1));
    reste = reste.substr(fin + 1);
    while (!reste.empty() && est_blanc_ascii(reste.front())) reste.remove_prefix(1);
  }
  if (bon) return r;
  // The second reading starts again from the whole value, so items already found would otherwise
  // appear twice.
  r.clear();
  std::string_view v = *valeur;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && est_blanc_ascii(v[i])) ++i;
    std::size_t d = i;
    while (i < v.size() && !est_blanc_ascii(v[i])) ++i;
    if (i > d) {
      std::string mot(rogner_octets(v.substr(d, i - d), "<>"));
      if (!mot.empty()) r.push_back(std::move(mot));
    }
  }
  return r;
}

// Keeps at most 12 distinct tokens over all the values, in order of first appearance. A token that
// is too long or has a character outside A-Z, 0-9 and "_" is dropped whole, not trimmed.
std::vector<std::string> jetons_alerte(const std::vector<std::string>& valeurs) {
  std::vector<std::string> r;
  std::set<std::string> vus;
  for (const auto& v : valeurs) {
    std::size_t i = 0;
    while (i <= v.size()) {
      std::size_t f = v.find_first_of(", \t", i);
      if (f == std::string::npos) f = v.size();
      std::string_view morceau = rogner_ascii(std::string_view(v).substr(i, f - i));
      // Moved on before the continue statements, otherwise an empty or refused token would be read
      // forever. At the end of the value i becomes size + 1, which stops the loop.
      i = f + 1;
      if (morceau.empty() || morceau.size() > 64) continue;
      bool valide = true;
      for (char c : morceau)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) valide = false;
      if (!valide || vus.contains(std::string(morceau))) continue;
      if (r.size() == 12) return r;
      vus.emplace(morceau);
      r.emplace_back(morceau);
    }
  }
  return r;
}

bool est_urgent(const ChampsEntetes& champs) {
  for (const auto& v : toutes_valeurs(champs, "X-Priority")) {
    std::string_view s = v;
    while (!s.empty() && est_blanc_ascii(s.front())) s.remove_prefix(1);
    // Only the first character counts, so "1 (Highest)" is urgent.
    if (!s.empty() && (s.front() == '1' || s.front() == '2')) return true;
  }
  for (const auto& v : toutes_valeurs(champs, "Importance"))
    if (egal_sans_casse_ascii(rogner_ascii(v), "high")) return true;
  for (const auto& v : toutes_valeurs(champs, "Priority"))
    if (egal_sans_casse_ascii(rogner_ascii(v), "urgent")) return true;
  return false;
}

// The mere presence of a list field is enough. For Auto-Submitted, whatever follows ";" is ignored
// and any value but "no" counts, so "auto-replied; x=y" gives true.
bool est_envoi_de_masse(const ChampsEntetes& champs) {
  if (a_champ(champs, "List-Id") || a_champ(champs, "List-Unsubscribe")) return true;
  if (auto p = premiere_valeur(champs, "Precedence")) {
    std::string v = minuscules_ascii(rogner_ascii(*p));
    if (v == "list" || v == "bulk" || v == "junk") return true;
  }
  if (auto a = premiere_valeur(champs, "Auto-Submitted")) {
    std::string_view v = *a;
    v = v.substr(0, v.find(';'));
    if (minuscules_ascii(rogner_ascii(v)) != "no") return true;
  }
  return false;
}

// Both the media type and its report-type parameter must match: a multipart/report carrying a
// delivery status is not a read receipt.
bool est_rapport_accuse(const std::optional<std::string>& type_contenu) {
  if (!type_contenu) return false;
  // The subtype is a token written out in the value: most messages are told
  // apart without the full parse.
  if (minuscules_ascii(*type_contenu).find("report") == std::string::npos) return false;
  auto t = lire_type_contenu(*type_contenu);
  if (!t || t->valeur != "multipart/report") return false;
  auto rt = t->parametre("report-type");
  if (!rt) return false;
  std::string v = minuscules_ascii(rogner_ascii(*rt));
  return v == "disposition-notification" || v == "global-disposition-notification";
}

std::optional<std::string> chemin_de_retour(const std::optional<std::string>& valeur) {
  if (!valeur) return std::nullopt;
  std::string_view s = rogner_ascii(*valeur);
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  s = rogner_ascii(s);
  // The empty path "<>" ends here and gives no value.
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Times are in seconds since the epoch. A Date field that cannot be parsed counts as absent, so
// the server's date is used next, and the current time last.
std::int64_t date_du_message(const ChampsEntetes& champs, std::optional<std::int64_t> date_interne,
                             std::int64_t maintenant) {
  if (auto d = premiere_valeur(champs, "Date"))
    if (auto s = lire_date_entete(*d)) return *s;
  if (date_interne) return *date_interne;
  return maintenant;
}

std::optional<std::string> identifiant_entre_chevrons(std::string_view texte) {
  std::string_view s = rogner_ascii(texte);
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  if (s.empty() || s.size() > 250) return std::nullopt;
  // Bytes of 0x80 and above fail whether char is signed (below '!') or unsigned (above '~').
  // Blanks and inner brackets are refused too, so the result is one well-formed bracketed word.
  for (char c : s)
    if (c < '!' || c > '~' || c == '<' || c == '>') return std::nullopt;
  return "<" + std::string(s) + ">";
}

namespace {

bool est_technique(std::string_view type) {
  std::string t = minuscules_ascii(type);
  return t == "message/disposition-notification" || t == "message/global-disposition-notification" ||
         t == "message/rfc822" || t == "text/rfc822-headers" || t == "message/rfc822-headers" ||
         t == "message/global" || t == "message/global-headers";
}

// Searches the part itself, then its children depth first, so the first notification in message
// order wins.
std::optional<PartieMime> premiere_notification(const PartieMime& p) {
  if (est_notification_mdn(p.type_media())) return p;
  for (const auto& e : p.enfants())
    if (auto n = premiere_notification(e)) return n;
  return std::nullopt;
}

}  // namespace

std::optional<RapportAccuse> lire_rapport_accuse_brut(const MessageMime& message) {
  if (!est_rapport_accuse(premiere_valeur(message.champs, "Content-Type"))) return std::nullopt;
  auto notification = premiere_notification(message.racine);
  if (!notification) return std::nullopt;
  auto corps = notification->corps_decode();
  if (!corps) return std::nullopt;
  std::string texte = utf8_avec_remplacement(*corps);

  std::optional<std::string> destinataire, disposition, identifiant;
  // Points at the field that a folded line continues, or is null when such a line must be ignored.
  std::optional<std::string>* courant = nullptr;
  std::size_t i = 0;
  while (i < texte.size()) {
    std::size_t f = texte.find('\n', i);
    if (f == std::string::npos) f = texte.size();
    std::string ligne = texte.substr(i, f - i);
    i = f + 1;
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    // A blank line ends folding but not the scan: fields of a later block are still read.
    if (rogner_ascii(ligne).empty()) {
      courant = nullptr;
      continue;
    }
    if (ligne.front() == ' ' || ligne.front() == '\t') {
      if (courant != nullptr) **courant += ligne;
      continue;
    }
    std::size_t dp = ligne.find(':');
    if (dp == std::string::npos) {
      courant = nullptr;
      continue;
    }
    std::string nom = minuscules_ascii(rogner_ascii(std::string_view(ligne).substr(0, dp)));
    std::optional<std::string>* cible = nullptr;
    if (nom == "final-recipient") cible = &destinataire;
    else if (nom == "disposition") cible = &disposition;
    else if (nom == "original-message-id") cible = &identifiant;
    // The first occurrence wins. Clearing courant keeps the folded lines of a repeated or unknown
    // field from being added to an earlier one.
    if (cible == nullptr || cible->has_value()) {
      courant = nullptr;
      continue;
    }
    *cible = ligne.substr(dp + 1);
    courant = cible;
  }

  RapportAccuse r;
  if (destinataire) r.final_recipient = std::string(rogner_ascii(*destinataire));
  if (disposition) r.disposition = std::string(rogner_ascii(*disposition));
  if (identifiant)
    if (auto n = identifiant_entre_chevrons(rogner_ascii(*identifiant)))
      r.original_message_id = n->substr(1, n->size() - 2);
  return r;
}

std::optional<ReadReceiptDto> lire_accuse(const MessageMime& message, std::vector<MailAttachmentDto>& pieces) {
  if (!est_rapport_accuse(premiere_valeur(message.champs, "Content-Type"))) return std::nullopt;
  // Done before the report is read, so the technical parts leave the caller's list even when no
  // notification can be read and the result is empty.
  std::erase_if(pieces, [](const MailAttachmentDto& a) { return est_technique(a.mimeType); });
  auto brut = lire_rapport_accuse_brut(message);
  if (!brut) return std::nullopt;
  std::optional<std::string> destinataire = brut->final_recipient, disposition = brut->disposition;
  ReadReceiptDto r;
  if (destinataire) {
    std::string_view v = rogner_ascii(*destinataire);
    // "rfc822; a@x" gives a@x; without a type prefix the whole value is kept.
    std::size_t pv = v.find(';');
    r.finalRecipient = std::string(pv == std::string_view::npos ? v : rogner_ascii(v.substr(pv + 1)));
  }
  if (disposition) {
    std::string_view v = rogner_ascii(*disposition);
    std::size_t pv = v.find(';');
    // Takes the word between ";" and "/": "manual-action/MDN-sent-manually; Displayed/error" gives
    // "displayed". Without a ";" the disposition stays empty.
    if (pv != std::string_view::npos) {
      std::string_view apres = v.substr(pv + 1);
      apres = apres.substr(0, apres.find('/'));
      r.disposition = minuscules_ascii(rogner_ascii(apres));
    }
  }
  r.originalMessageId = brut->original_message_id;
  return r;
}

std::vector<MailAddressDto> lire_adresses(const std::optional<std::string>& valeur) {
  std::vector<MailAddressDto> r;
  if (!valeur) return r;
  for (auto& a : lire_liste_adresses(*valeur)) r.push_back({std::move(a.email), std::move(a.nom)});
  return r;
}

MailHeaderDto lire_entetes_message(const ResumeMessage& resume, std::string_view dossier,
                                   const ChampsEntetes& champs) {
  MailHeaderDto h;
  h.uid = resume.uid;
  h.folder = std::string(dossier);
  if (auto s = premiere_valeur(champs, "Subject")) h.subject = decoder_texte_entete(*s);
  h.from = lire_adresses(premiere_valeur(champs, "From"));
  h.to = lire_adresses(premiere_valeur(champs, "To"));
  h.cc = lire_adresses(premiere_valeur(champs, "Cc"));
  h.bcc = lire_adresses(premiere_valeur(champs, "Bcc"));
  h.replyTo = lire_adresses(premiere_valeur(champs, "Reply-To"));
  h.date = date_rfc3339(date_du_message(champs, resume.date_interne, maintenant_ms() / 1000));
  // The field should name one message, so the first identifier is kept; References below keeps its
  // whole list.
  auto ids = lire_identifiants(premiere_valeur(champs, "Message-ID"));
  if (!ids.empty()) h.messageId = ids.front();
  auto reponse = lire_identifiants(premiere_valeur(champs, "In-Reply-To"));
  if (!reponse.empty()) h.inReplyTo = reponse.front();
  h.references = lire_identifiants(premiere_valeur(champs, "References"));
  h.size = resume.taille;
  h.seen = resume.vu;
  h.answered = resume.repondu;
  h.flagged = resume.marque;
  h.draft = resume.brouillon;
  h.deleted = resume.supprime;
  h.mdnSent = resume.mdn_envoye;
  h.attachmentCount = resume.nombre_pieces;
  h.readReceiptTo = lire_adresses(premiere_valeur(champs, "Disposition-Notification-To"));
  h.returnPath = chemin_de_retour(premiere_valeur(champs, "Return-Path"));
  h.bulk = est_envoi_de_masse(champs);
  h.isReadReceipt = est_rapport_accuse(premiere_valeur(champs, "Content-Type"));
  h.fraudAlert = jetons_alerte(toutes_valeurs(champs, "X-Velto-Alerte"));
  h.urgent = est_urgent(champs);
  return h;
}

}  // namespace velto::mail
