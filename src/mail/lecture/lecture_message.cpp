/*
 * Reads mail over IMAP in three ways: one page of a folder's list, one opened message, one
 * attachment. The outer functions check their arguments, and the list and message ones try the
 * cache before they take a session on the folder; the inner ones work on a session already
 * selected. For messages and attachments the structure comes first: above seuil_gros_message only
 * the needed sections are fetched, and if that cannot give a usable result the whole message is
 * read instead. Either way the bytes go through analyser_mime, so the later steps are the same.
 * The list path also reports whether its session may be reused.
 */
#include "mail/lecture/lecture_message.hpp"

#include "mail/crochets_copie.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_entetes.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

namespace {

// The MIME parser reports plain text; this wraps it as a protocol error the user can read.
std::string illisible(std::string_view description) {
  return erreur_mail(code::protocole, std::string("Le contenu de ce message est illisible : ") + std::string(description));
}

std::string trop_volumineuse() {
  return erreur_mail(code::protocole, "Cette piece jointe est trop volumineuse pour etre ouverte ici.");
}

}  // namespace

// Expects the folder to be selected already; dossier only serves to fill the header record.
Resultat<MailBodyDto> analyser_message(imap::Session& s, std::string_view dossier, std::uint32_t uid) {
  auto structure = lire_structure(s, uid, texte_message_absent);
  if (!structure) return std::unexpected(structure.error());

  std::string octets;
  ResumeMessage resume{.uid = uid};
  TaillesEstimees tailles;
  // Stays true unless a partial read succeeds: no structure tree, a small message, no HEADER
  // section or a failed recomposition all lead to the full read below.
  bool entier = true;
  if (structure->arbre && structure->taille > seuil_gros_message) {
    std::vector<std::string> sections{"HEADER"};
    Chemin chemin;
    choisir_sections(*structure->arbre, chemin, sections, tailles);
    auto lues = lire_sections(s, uid, sections, "la lecture du message");
    if (!lues) return std::unexpected(lues.error());
    // The message can vanish between the structure request and this one, so absence is tested
    // again.
    if (lues->absent) return std::unexpected(erreur_mail(code::dossier_introuvable, texte_message_absent));
    auto entete = lues->sections.find("HEADER");
    if (entete != lues->sections.end()) {
      octets = entete->second;
      // On failure octets may hold a partial text; the full read then replaces it along with the
      // summary.
      if (recomposer_message(*structure->arbre, chemin, lues->sections, octets)) {
        entier = false;
        resume = lues->resume;
      }
    }
  }
  if (entier) {
    // The whole message is at hand here, so estimates made for the partial read must not override
    // the sizes found by parsing.
    tailles.clear();
    auto brut = lire_message_brut(s, uid, "la lecture du message", texte_message_absent);
    if (!brut) return std::unexpected(brut.error());
    octets = std::move(brut->octets);
    resume = brut->resume;
  }

  auto message = analyser_mime(octets);
  if (!message) return std::unexpected(illisible(message.error()));
  CollecteParties collecte;
  Chemin chemin;
  parcourir_parties(message->racine, chemin, collecte);
  MailBodyDto corps;
  corps.readReceipt = lire_accuse(*message, collecte.pieces);
  // Parts listed in tailles take the size estimated from the structure, matched by id; the others
  // keep the size found by parsing.
  for (auto& p : collecte.pieces)
    if (auto t = tailles.find(p.id); t != tailles.end()) p.size = t->second;

  // The record's summary is that of the fetch that brought the bytes: it asks
  // for no flags, size or internal date, so these stay unset.
  resume.nombre_pieces = compter_pieces(collecte.pieces);
  corps.header = lire_entetes_message(resume, dossier, message->champs);
  // The preview reads the HTML, so it must come before the line that moves that HTML out.
  auto [apercu, est_html] = apercu_corps(collecte.texte, collecte.html);
  corps.header.preview = std::move(apercu);
  corps.header.previewIsHtml = est_html;

  // A missing plain text becomes an empty string, while a missing HTML body leaves corps.html
  // untouched, so only HTML can be seen as absent.
  corps.text = collecte.texte.value_or("");
  if (collecte.html) corps.html = integrer_images(std::move(*collecte.html), collecte.images_en_ligne);
  // Moved last, since the receipt, the sizes and the count above all read this list.
  corps.attachments = std::move(collecte.pieces);
  return corps;
}

Resultat<MailBodyDto> lire_corps_message(std::string_view utilisateur, std::string_view dossier, std::uint32_t uid) {
  auto& crochets = crochets_cache_mail();
  if (auto copie = crochets.corps_copie(utilisateur, dossier, uid)) return std::move(*copie);
  // Taken before the server is read and handed over with the body, so the cache write carries the
  // state the read began from. Taken afterwards, it would hide a change made in the meantime.
  const std::uint64_t generation = crochets.generation();
  auto corps = avec_dossier<MailBodyDto>(utilisateur, dossier,
                                         [&](imap::Session& s) { return analyser_message(s, dossier, uid); });
  // Only a body that was read in full success is stored; an error is returned and the next call
  // tries again.
  if (corps) crochets.ecrire_corps(utilisateur, dossier, uid, *corps, generation);
  return corps;
}

Resultat<PieceJointeLue> lire_piece_jointe_session(imap::Session& s, std::uint32_t uid, const Chemin& chemin) {
  const std::string etape = "la lecture de la piece jointe";
  auto structure = lire_structure(s, uid, texte_message_absent_piece);
  if (!structure) return std::unexpected(structure.error());

  if (structure->arbre && structure->taille > seuil_gros_message) {
    if (const DescriptionPartie* p = trouver_partie(*structure->arbre, chemin)) {
      // The decoded size is worked out from the encoding and the encoded length, so an oversized
      // part is refused before its bytes are requested.
      if (taille_decodee(p->encodage, p->octets) > max_piece_estimee) return std::unexpected(trop_volumineuse());
      // In a multipart message a part's own fields are under its path, so part 2.1 needs 2.1.MIME
      // and 2.1. A single-part message has its fields in HEADER and its body in TEXT.
      std::vector<std::string> sections;
      if (structure->arbre->multipart)
        sections = {chemin_en_texte(chemin) + ".MIME", chemin_en_texte(chemin)};
      else
        sections = {"HEADER", "TEXT"};
      auto lues = lire_sections(s, uid, sections, etape);
      if (!lues) return std::unexpected(lues.error());
      if (lues->absent) return std::unexpected(erreur_mail(code::dossier_introuvable, texte_message_absent_piece));
      auto a = lues->sections.find(sections[0]);
      auto b = lues->sections.find(sections[1]);
      if (a != lues->sections.end() && b != lues->sections.end()) {
        // Fields followed by body form an entity of their own, so the wanted part is the root of
        // this parse and no path has to be followed.
        auto entite = analyser_mime(a->second + b->second);
        if (!entite) return std::unexpected(illisible(entite.error()));
        return extraire_piece_jointe(entite->racine);
      }
    }
  }

  // Also reached when the path is not in the structure or a section did not come back; a path that
  // truly leads nowhere is reported below.
  auto brut = lire_message_brut(s, uid, etape, texte_message_absent_piece);
  if (!brut) return std::unexpected(brut.error());
  auto message = analyser_mime(brut->octets);
  if (!message) return std::unexpected(illisible(message.error()));
  auto partie = trouver_partie_mime(message->racine, chemin);
  if (!partie)
    return std::unexpected(erreur_mail(code::dossier_introuvable, "Cette piece jointe est introuvable dans le message."));
  return extraire_piece_jointe(*partie);
}

Resultat<PieceJointeLue> lire_piece_jointe(std::string_view utilisateur, std::string_view dossier,
                                           std::uint32_t uid, std::string_view id) {
  // The id is checked before a session is taken, so a malformed one costs no exchange with the
  // server.
  auto chemin = adresse_piece_jointe(id);
  if (!chemin) return std::unexpected(erreur_mail(code::protocole, "Cette piece jointe n'a pas d'adresse valide."));
  return avec_dossier<PieceJointeLue>(utilisateur, dossier,
                                      [&](imap::Session& s) { return lire_piece_jointe_session(s, uid, *chemin); });
}

Resultat<std::vector<MailHeaderDto>> page_du_serveur(imap::Session& s, std::string_view dossier,
                                                     const std::optional<std::string>& recherche,
                                                     const Periode& periode, std::uint32_t taille,
                                                     std::uint32_t decalage, bool& session_saine) {
  // Set to false first, so each early error return tells the caller to close the session.
  session_saine = false;
  auto uids = chercher_uids(s, recherche, periode.du, periode.au);
  if (!uids) return std::unexpected(uids.error());
  std::vector<std::uint32_t> page;
  // With an offset of 50 and a size of 25, this takes indexes 50 to 74. An offset past the end
  // gives an empty page, which is a success.
  for (std::size_t i = decalage; i < uids->size() && page.size() < taille; ++i) page.push_back((*uids)[i]);
  if (page.empty()) {
    session_saine = true;
    return std::vector<MailHeaderDto>();
  }
  auto lus = lire_entetes(s, dossier, page);
  if (!lus) return std::unexpected(lus.error());
  // A failure here does not fail the page: the headers are still returned, and only the session is
  // marked unfit for reuse.
  session_saine = extraits(s, lus->entetes, lus->apercus).has_value();
  classer_selon_uids(lus->entetes, page);
  return std::move(lus->entetes);
}

Resultat<std::vector<MailHeaderDto>> lister_messages(const ArgumentsListe& a) {
  DemandeListe d;
  d.boite = a.utilisateur;
  d.dossier = a.dossier;
  // The request is built from the clamped size and cleaned text, so limits 0 and 1 make the same
  // cache lookup.
  d.taille_page = taille_page(a.limite);
  d.decalage = a.decalage;
  d.recherche = nettoyer_recherche(a.recherche);
  auto periode = verifier_periode(a.periode);
  if (!periode) return std::unexpected(periode.error());
  d.periode = *periode;
  auto& crochets = crochets_cache_mail();
  // Noted before the lookup, so that a forced refresh bears on this very request.
  if (a.frais.value_or(false)) crochets.noter_changement(a.utilisateur);
  if (auto copie = crochets.liste_copiee(d)) return std::move(*copie);

  auto poignee = session_sur_dossier(a.utilisateur, a.dossier);
  if (!poignee) return std::unexpected(poignee.error());
  // The handle is given back or closed on both outcomes, according to what page_du_serveur
  // reports, and before the page or its error is returned.
  bool saine = false;
  auto page = page_du_serveur(*poignee->session, a.dossier, d.recherche, d.periode, d.taille_page, d.decalage, saine);
  if (saine)
    rendre_session(std::move(*poignee));
  else
    fermer_session(std::move(*poignee));
  return page;
}

}  // namespace velto::mail
