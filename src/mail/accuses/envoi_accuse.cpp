// Sending and declining read receipts.
#include "mail/accuses/envoi_accuse.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "mail/crochets_copie.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

namespace {

// GMime objects are GObjects: the deleter gives back the one reference the pointer owns. Lists
// obtained from a message stay the message's own and must not be wrapped in it.
struct LibererObjet {
  void operator()(void* o) const { g_object_unref(o); }
};
template <typename T>
using Objet = std::unique_ptr<T, LibererObjet>;

// A refusal of the request itself. envoyer_accuse recognises it by this code and then keeps the
// session, so a failed IMAP command must not be reported through here.
std::unexpected<std::string> refus(std::string_view phrase) {
  return std::unexpected(erreur_mail(code::requete_invalide, phrase));
}

std::unexpected<std::string> non_fabrique(std::string_view cause) {
  return std::unexpected(erreur_mail(code::interne, fmt::format("L'accusé de lecture n'a pas pu être fabriqué : {}", cause)));
}

// "<a.b@c>" gives "a.b": up to the first at sign, ASCII letters, digits and dots.
std::string partie_locale_limite(std::string_view message_id) {
  std::string r;
  for (char c : message_id) {
    if (c == '<' || c == '>') continue;
    if (c == '@') break;
    // Other characters are dropped, not replaced, so the result can stand in the quoted boundary
    // as it is: "<a-b+1.c@d>" gives "ab1.c".
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') r.push_back(c);
  }
  return r;
}

// Builds the thread chain of the receipt: the request's own references, then the identifier of the
// message being answered. Entries that identifiant_entre_chevrons does not accept are left out.
std::string references_de(const DemandeAccuse& d, const std::optional<std::string>& identifiant) {
  std::vector<std::string> refs;
  for (const auto& r : d.references)
    if (auto n = identifiant_entre_chevrons(r)) refs.push_back(std::move(*n));
  // The oldest entries go first, and the cut comes before the answered identifier is added, so
  // that one cannot be lost. With 12 references the first 2 are erased, 10 stay, and the result
  // holds up to 11.
  if (refs.size() > references_max_accuse) refs.erase(refs.begin(), refs.end() - references_max_accuse);
  if (identifiant && std::find(refs.begin(), refs.end(), *identifiant) == refs.end()) refs.push_back(*identifiant);
  std::string r;
  for (const auto& x : refs) r += (r.empty() ? "" : " ") + x;
  return r;
}

// A field line folded before a blank once past 78 bytes, the blank kept, CR LF ended.
std::string replie(std::string_view ligne) {
  std::string r;
  std::size_t debut = 0;
  while (ligne.size() - debut > 78) {
    auto blanc = ligne.rfind(' ', debut + 78);
    // A continued line starts with its own blank at `debut`; accepting that one again would append
    // nothing and loop for ever. When the window has no later blank, the line runs on to the next
    // one, however long that makes it.
    if (blanc == std::string_view::npos || blanc <= debut) blanc = ligne.find(' ', debut + 78);
    if (blanc == std::string_view::npos) break;
    r.append(ligne.substr(debut, blanc - debut)).append("\r\n");
    // The next piece begins at the blank, which makes it a continuation line. A 150-byte line with
    // blanks at 11, 70 and 100 is cut at 70, since 80 bytes remain, then at 100, and ends with a
    // piece of 50.
    debut = blanc;
  }
  return r.append(ligne.substr(debut)).append("\r\n");
}

// The list takes a reference of its own, so releasing ours on return leaves the address alive in
// it. A box without a name is written as the bare address.
void ajouter_adresse(InternetAddressList* liste, const Boite& b) {
  Objet<InternetAddress> a(internet_address_mailbox_new(b.nom ? b.nom->c_str() : nullptr, b.adresse.c_str()));
  internet_address_set_charset(a.get(), "utf-8");
  internet_address_list_add(liste, a.get());
}

// The header fields in their order, RFC 2047 in UTF-8, CR LF line ends.
std::string entetes_accuse(const Boite& de, const std::vector<Boite>& a, std::string_view sujet,
                           std::string_view message_id, std::chrono::system_clock::time_point date,
                           const std::optional<std::string>& en_reponse_a, std::string_view references) {
  initialiser_gmime();
  // GMime serves here for the encoding of names and subject. The message gets no body part:
  // fabriquer_accuse writes the MIME fields and the parts by hand.
  Objet<GMimeMessage> m(g_mime_message_new(FALSE));
  GMimeObject* o = GMIME_OBJECT(m.get());
  ajouter_adresse(g_mime_message_get_from(m.get()), de);
  g_mime_message_set_subject(m.get(), std::string(sujet).c_str(), "utf-8");
  g_mime_object_set_header(o, "Message-ID", std::string(message_id).c_str(), nullptr);
  GDateTime* d = g_date_time_new_from_unix_utc(
      std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count());
  char* texte_date = g_mime_utils_header_format_date(d);
  g_mime_object_set_header(o, "Date", texte_date, nullptr);
  g_free(texte_date);
  g_date_time_unref(d);
  for (const auto& b : a) ajouter_adresse(g_mime_message_get_to(m.get()), b);
  // The options and the returned text are both ours to free; the text is copied into a std::string
  // before that.
  GMimeFormatOptions* f = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(f, GMIME_NEWLINE_FORMAT_DOS);
  char* texte = g_mime_object_get_headers(o, f);
  g_mime_format_options_free(f);
  std::string r(texte);
  g_free(texte);
  // Identifiers as they are (GMime would fold References on a tab of its own).
  if (en_reponse_a) r += fmt::format("In-Reply-To: {}\r\n", *en_reponse_a);
  if (!references.empty()) r += replie("References: " + std::string(references));
  // Tells automatic responders that this mail is itself automatic, so that they do not answer it.
  r += "Auto-Submitted: auto-replied\r\n";
  // No blank line is added: the header block is still open, and the caller must append the MIME
  // fields and close it.
  return r;
}

// Gives a lone LF its CR and leaves an existing CR LF alone: "a\nb\r\n" becomes "a\r\nb\r\n".
std::string avec_crlf(std::string_view texte) {
  std::string r;
  for (char c : texte) {
    if (c == '\n' && (r.empty() || r.back() != '\r')) r.push_back('\r');
    r.push_back(c);
  }
  return r;
}

std::string quoted_printable(std::string_view texte) {
  GMimeEncoding e;
  g_mime_encoding_init_encode(&e, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  // The buffer is sized to the encoder's upper bound, then cut to the length really written. A
  // single flush both encodes the whole text and ends it, so no encoder state outlives the call.
  std::string r(g_mime_encoding_outlen(&e, texte.size()), '\0');
  r.resize(g_mime_encoding_flush(&e, texte.data(), texte.size(), r.data()));
  // The encoder ends its lines, soft breaks included, with a bare LF, while the rest of the
  // receipt uses CR LF.
  return avec_crlf(r);
}

}  // namespace

// Keeps line breaks in a decoded subject from starting new header lines. CR LF becomes two blanks,
// one for each character; bytes that decode to no character are copied unchanged.
std::string texte_sans_controles(std::string_view texte) {
  std::string r;
  for (std::size_t i = 0; i < texte.size();) {
    auto p = pas_utf8(texte, i);
    if (p.valeur && est_controle(*p.valeur))
      r.push_back(' ');
    else
      r.append(texte.substr(i, p.longueur));
    i += p.longueur;
  }
  return r;
}

std::vector<std::string> destinataires_distincts(const std::vector<std::string>& adresses) {
  std::vector<std::string> r, vus;
  for (const auto& a : adresses) {
    auto cle = minuscules_ascii(a);
    if (std::find(vus.begin(), vus.end(), cle) != vus.end()) continue;
    vus.push_back(std::move(cle));
    r.push_back(a);
  }
  return r;
}

// Gathers what decider and fabriquer_accuse need from the header and flags, without judging it. An
// absent field leaves its member empty, and addresses that are blank once trimmed are dropped, so
// an empty recipient list means that no usable request was made.
DemandeAccuse lire_demande(const ChampsEntetes& champs, const std::vector<std::string>& drapeaux) {
  DemandeAccuse d;
  for (const auto& a : lire_adresses(premiere_valeur(champs, "Disposition-Notification-To"))) {
    auto e = rogner_unicode(a.email);
    if (!e.empty()) d.destinataires.push_back(std::move(e));
  }
  auto ids = lire_identifiants(premiere_valeur(champs, "Message-ID"));
  if (!ids.empty()) d.identifiant = ids.front();
  d.references = lire_identifiants(premiere_valeur(champs, "References"));
  if (auto s = premiere_valeur(champs, "Subject")) d.sujet = decoder_texte_entete(*s);
  d.masse = est_envoi_de_masse(champs);
  d.rapport = est_rapport_accuse(premiere_valeur(champs, "Content-Type"));
  d.marque = a_mdn_envoye(drapeaux);
  return d;
}

// Checks the addresses, then writes the three layers in order: header, readable text,
// machine-readable report. One invalid recipient fails the whole receipt instead of being skipped,
// and the envelope keeps the same order as the To field.
Resultat<MessageConstruit> fabriquer_accuse(std::string_view adresse, const std::optional<std::string>& nom,
                                            const DemandeAccuse& demande,
                                            const std::vector<std::string>& destinataires,
                                            std::string_view message_id, std::chrono::system_clock::time_point date) {
  auto de = verifier_nom_expediteur(adresse, nom);
  if (!de) return std::unexpected(de.error());
  std::vector<Boite> a;
  MessageConstruit r;
  r.enveloppe.expediteur = de->adresse_ascii;
  for (const auto& d : destinataires) {
    auto b = verifier_adresse(d, std::nullopt);
    if (!b) return std::unexpected(b.error());
    r.enveloppe.destinataires.push_back(b->adresse_ascii);
    a.push_back(std::move(*b));
  }
  auto sujet = texte_sans_controles(demande.sujet.value_or(""));
  // The test follows the cleaning, so a subject made of control characters alone also counts as
  // missing: CR LF turns into two blanks, which trim to nothing.
  if (rogner_unicode(sujet).empty()) sujet = "(sans objet)";
  // The request holds the identifier bare; this puts the angle brackets back. If it cannot be
  // normalised, Original-Message-ID and In-Reply-To are both left out and the receipt is still
  // made.
  auto identifiant = demande.identifiant ? identifiant_entre_chevrons(*demande.identifiant) : std::nullopt;

  std::string rapport = "Reporting-UA: VeltoSuite\r\n";
  rapport += fmt::format("Final-Recipient: rfc822;{}\r\n", adresse);
  if (identifiant) rapport += fmt::format("Original-Message-ID: {}\r\n", *identifiant);
  rapport += "Disposition: manual-action/MDN-sent-manually; displayed\r\n";
  // The report part is declared 7bit below, so a byte above 127 would contradict its own header.
  // An "é" in the address is two such bytes in UTF-8 and ends the construction here.
  if (std::any_of(rapport.begin(), rapport.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }))
    return non_fabrique("l'adresse de la boîte ne s'écrit pas en ASCII");

  auto texte = fmt::format(
      "Votre message « {0} », envoyé à {1}, a été affiché à l'écran de son destinataire.\n"
      "Cet accusé dit seulement que le message a été ouvert : il ne garantit pas qu'il a été lu ni compris.\n"
      "\n"
      "This is a read receipt: your message \"{0}\" sent to {1} was displayed on the recipient's screen. It does not "
      "guarantee that it was read or understood.\n",
      sujet, adresse);
  // The boundary follows from the Message-ID, so the same inputs give the same bytes: "<a.b@c>"
  // yields "accuse-lecture.a.b".
  auto limite = "accuse-lecture." + partie_locale_limite(message_id);

  r.octets = entetes_accuse(*de, a, "Lu : " + sujet, message_id, date, identifiant, references_de(demande, identifiant));
  r.octets += "MIME-Version: 1.0\r\n";
  // The doubled CR LF closes the header block that entetes_accuse left open.
  r.octets += fmt::format(
      "Content-Type: multipart/report; report-type=disposition-notification; boundary=\"{}\"\r\n\r\n", limite);
  r.octets += fmt::format("--{}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n{}\r\n",
                          limite, quoted_printable(texte));
  // The report already ends in CR LF; the one after it belongs to the closing delimiter, as MIME
  // counts it, and not to the part.
  r.octets += fmt::format("--{}\r\nContent-Type: message/disposition-notification\r\n"
                          "Content-Transfer-Encoding: 7bit\r\n\r\n{}\r\n--{}--\r\n",
                          limite, rapport, limite);
  return r;
}

// UID STORE acts on the folder selected on `s`, so the caller must have selected it. The plus and
// minus forms touch this keyword alone and leave the other flags in place; SILENT spares the reply
// with the new flags.
std::expected<void, std::string> poser_mdn_envoye(imap::Session& s, std::uint32_t uid, bool poser) {
  imap::Commande c("UID STORE");
  c.atome(fmt::format("{}", uid)).atome(poser ? "+FLAGS.SILENT" : "-FLAGS.SILENT").atome(fmt::format("({})", mot_cle_mdn));
  if (auto r = s.executer(c); !r) return std::unexpected(erreur_imap(r.error(), "le marquage de l’accusé de lecture"));
  return {};
}

std::expected<void, std::string> retirer_mdn_envoye(std::string_view adresse, std::string_view mot_de_passe,
                                                    std::string_view dossier, std::uint32_t uid) {
  PoigneeSession h{cle_utilisateur(adresse), empreinte_session(adresse, mot_de_passe), nullptr};
  // A waiting session that matches both the user and the password fingerprint is preferred;
  // without one, obtenir_session supplies a whole new handle in place of this one.
  if (auto s = reserve().prendre_en_reserve(h.cle, h.empreinte)) {
    h.session = std::move(*s);
  } else {
    auto o = obtenir_session(adresse);
    if (!o) return std::unexpected(o.error());
    h = std::move(*o);
  }
  // The session may have been left on another folder, where the same UID would name another
  // message, so the folder is selected before the STORE. The first failure is kept in `r` and also
  // decides that the session is closed and not given back.
  auto r = selectionner_dossier(*h.session, dossier);
  if (r) r = poser_mdn_envoye(*h.session, uid, false);
  if (r)
    rendre_session(std::move(h));
  else
    fermer_session(std::move(h));
  return r;
}

namespace {

// The FETCH item of `uid`: its flags and its header block, or none.
struct EnteteRecu {
  std::vector<std::string> drapeaux;
  std::string bloc;
};

// A server may slip in FETCH responses about other messages, so an item is accepted on its UID and
// not on its position.
std::optional<EnteteRecu> entete_du_uid(const imap::Reponses& r, std::uint32_t uid) {
  for (const auto& rep : r.non_etiquetees) {
    if (!rep.est("FETCH")) continue;
    auto item = elements_fetch(rep);
    bool le_bon = false;
    EnteteRecu e;
    for (const auto& [nom, valeur] : item) {
      if (nom == "UID") le_bon = valeur->nombre() == uid;
      if (nom == "FLAGS" && valeur->nature == imap::Valeur::Nature::Liste)
        for (const auto& x : valeur->elements) e.drapeaux.push_back(x.texte);
      if (section_de(nom) == "HEADER") e.bloc = valeur->texte_ou_nil().value_or("");
    }
    // Attributes may come in any order, so the match is settled after the whole item is read.
    if (le_bon) return e;
  }
  return std::nullopt;
}

// With `reponse` set the work is over and that value is the answer; without it, `destinataires`
// lists who gets the receipt.
struct Decision {
  std::optional<bool> reponse;  // decided without a receipt
  std::vector<std::string> destinataires;
};

// Steps once the request is read, with the session still held.
std::expected<Decision, std::string> decider(imap::Session& s, std::string_view adresse, std::uint32_t uid,
                                             bool envoyer, const DemandeAccuse& d) {
  // Comes first so that a repeated call ends quietly with false, whatever else the message says,
  // and no second receipt is sent.
  if (d.marque) return Decision{false, {}};
  if (d.destinataires.empty()) return refus("Ce message ne demande pas d’accusé de lecture.");
  // Declining sets the keyword too, so the next call stops at the test above. It comes before the
  // bulk-mail test, which means that a request from a mailing list can still be declined.
  if (!envoyer) {
    if (auto r = poser_mdn_envoye(s, uid, true); !r) return std::unexpected(r.error());
    crochets_cache_mail().noter_changement(adresse);
    return Decision{false, {}};
  }
  if (d.masse || d.rapport)
    return refus(
        "Aucun accusé de lecture n’est envoyé pour une liste de diffusion, un message automatique ou un autre accusé.");
  // Duplicates go before the count: six addresses of which two differ only in case make five,
  // which is within the limit.
  auto distincts = destinataires_distincts(d.destinataires);
  if (distincts.size() > destinataires_max_accuse)
    return refus("Cette demande d’accusé vise trop d’adresses : il n’est pas envoyé.");
  return Decision{std::nullopt, std::move(distincts)};
}

}  // namespace

std::expected<bool, std::string> envoyer_accuse(std::string_view adresse, std::string_view dossier, std::uint32_t uid,
                                                bool envoyer, const std::optional<std::string>& nom,
                                                const AccesSmtp& acces) {
  auto secret = mot_de_passe_imap(adresse);
  if (!secret) return std::unexpected(secret.error());
  // A remembered refusal of this password stops a sending before an IMAP session is taken.
  // Declining submits nothing and skips the check.
  if (envoyer)
    if (auto r = refus_memorise(adresse, secret->mot_de_passe, secret->repli); !r) return std::unexpected(r.error());
  const auto message_id = identifiant_message(adresse);
  const auto date = std::chrono::system_clock::now();

  auto h = session_sur_dossier(adresse, dossier);
  if (!h) return std::unexpected(h.error());
  imap::Commande c("UID FETCH");
  // PEEK reads the header without marking the message as seen.
  c.atome(fmt::format("{}", uid)).atome("(UID FLAGS BODY.PEEK[HEADER])");
  auto lu = h->session->executer(c);
  if (!lu) {
    fermer_session(std::move(*h));
    return std::unexpected(erreur_imap(lu.error(), "la lecture du message"));
  }
  auto entete = entete_du_uid(*lu, uid);
  // Fetching a UID that no longer exists succeeds with no item, so this absence, not an IMAP
  // error, reveals a deleted message.
  if (!entete) {
    fermer_session(std::move(*h));
    return std::unexpected(
        erreur_mail(code::dossier_introuvable, "Ce message n’existe plus sur le serveur. Actualisez la liste."));
  }
  auto demande = lire_demande(lire_bloc_entetes(entete->bloc), entete->drapeaux);
  auto decision = decider(*h->session, adresse, uid, envoyer, demande);
  // `reponse` is tested for being present, not for being true: a Decision holding false ends here
  // as well.
  if (!decision || decision->reponse) {
    // Only a failed STORE leaves the session unfit; a refusal of the request does not.
    if (!decision && !a_le_code(decision.error(), code::requete_invalide))
      fermer_session(std::move(*h));
    else
      rendre_session(std::move(*h));
    if (!decision) return std::unexpected(decision.error());
    return *decision->reponse;
  }
  // Built before the keyword is set, so a receipt that cannot be made leaves the message unmarked.
  // No IMAP command failed, hence the session is given back.
  auto accuse = fabriquer_accuse(adresse, nom, demande, decision->destinataires, message_id, date);
  if (!accuse) {
    rendre_session(std::move(*h));
    return std::unexpected(accuse.error());
  }
  // The mark goes before the submission: if it fails nothing is sent, and an interruption between
  // the two loses a receipt instead of allowing a second one.
  if (auto r = poser_mdn_envoye(*h->session, uid, true); !r) {
    fermer_session(std::move(*h));
    return std::unexpected(r.error());
  }
  // Given back before the SMTP exchange, which would otherwise hold it idle; retirer_mdn_envoye
  // obtains a session again if it needs one.
  rendre_session(std::move(*h));
  crochets_cache_mail().noter_changement(adresse);

  auto soumis = envoyer_smtp(adresse, secret->mot_de_passe, secret->repli, accuse->enveloppe.pour_smtp(),
                             accuse->octets, acces);
  // After a failed submission the keyword is taken away so that the user can try again. The
  // outcome of that removal is ignored, and the submission error is the one reported.
  if (soumis) return true;
  (void)retirer_mdn_envoye(adresse, secret->mot_de_passe, dossier, uid);
  crochets_cache_mail().noter_changement(adresse);
  return std::unexpected(soumis.error());
}

}  // namespace velto::mail
