// The new-mail watcher and its steps.
#include "alerte_mail/veille.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "alerte_mail/avis.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/rafraichir.hpp"
#include "commun/texte.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/lecture/lecture_imap.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::alerte_mail {

namespace {

namespace imap = mail::imap;
using Horodatage = std::chrono::steady_clock::time_point;

constexpr std::string_view RECEPTION = "INBOX";

std::string reception_illisible() { return mail::erreur_mail(mail::code::protocole, TEXTE_RECEPTION_ILLISIBLE); }

// What one poll found: the INBOX state and the headers of the new messages.
struct Releve {
  // Filled from STATUS on every successful poll, even when entetes stays empty, so veiller_boite
  // can record it as the next starting point.
  EtatReception etat;
  std::vector<mail::MailHeaderDto> entetes;
};

// In IMAP, "*" is the highest UID and a range matches in either direction. With depuis 50 and a
// highest UID of 49, "50:*" still matches 49, hence the test against depuis on every number
// returned.
Resultat<std::vector<std::uint32_t>> chercher_nouveaux(imap::Session& s, std::uint32_t depuis) {
  imap::Commande c("UID SEARCH");
  c.atome(fmt::format("UID {}:* UNSEEN", depuis));
  auto r = s.executer(c);
  if (!r) return std::unexpected(mail::erreur_imap(r.error(), "la recherche des nouveaux messages"));
  std::vector<std::uint32_t> uids;
  for (const auto& rep : r->non_etiquetees)
    if (rep.est("SEARCH"))
      for (const auto& v : rep.valeurs)
        if (auto n = v.nombre(); n && *n >= depuis) uids.push_back(*n);
  // Numbers may be spread over several SEARCH lines in any order; sorting makes duplicates
  // neighbours for unique and puts the newest at the end.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  // Keeps the tail, which holds the highest UIDs: of 25 found, the 5 lowest go. The caller records
  // the new uidnext all the same, so later polls start above the dropped ones.
  if (uids.size() > MAX_NOUVEAUX) uids.erase(uids.begin(), uids.end() - MAX_NOUVEAUX);
  return uids;
}

// Steps 5 to 7 on a session of the box: STATUS, then for new mail SELECT,
// SEARCH and the headers.
Resultat<Releve> relever(imap::Session& s, const std::optional<EtatReception>& connu) {
  auto texte = cache_mail::statut_dossier(s, RECEPTION, false);
  if (!texte) return std::unexpected(texte.error());
  auto etat = lire_statut_reception(*texte);
  if (!etat) return std::unexpected(etat.error());
  Releve r{*etat, {}};
  // STATUS alone is enough for a first look, for a changed UIDVALIDITY (the old UIDs no longer
  // name the same messages) and when UIDNEXT has not grown. Known {7, 50} against {7, 53} goes on
  // and searches from 50.
  if (!connu || connu->uidvalidity != etat->uidvalidity || connu->uidnext >= etat->uidnext) return r;
  // UID SEARCH works on the selected mailbox, so the selection has to come before it.
  if (auto sel = mail::selectionner_dossier(s, RECEPTION); !sel) return std::unexpected(sel.error());
  auto uids = chercher_nouveaux(s, connu->uidnext);
  if (!uids) return std::unexpected(uids.error());
  if (uids->empty()) return r;
  auto lus = mail::lire_entetes(s, RECEPTION, *uids);
  if (!lus) return std::unexpected(lus.error());
  r.entetes = std::move(lus->entetes);
  return r;
}

// Other errors leave the box watched with its state, so the next due poll searches from the same
// uidnext and mail that came meanwhile is still found.
void echec_de_releve(VeilleAlertes& c, const std::string& boite, const std::string& erreur) {
  // A refused or missing password: watched again once its folders are listed.
  if (!mail::a_le_code(erreur, mail::code::identifiants_refuses) && !mail::a_le_code(erreur, mail::code::secret_absent))
    return;
  c.surveillees.prendre()->erase(boite);
  c.etats.prendre()->erase(boite);
}

bool due(VeilleAlertes& c, const std::string& boite, Horodatage maintenant) {
  // The attempt time is copied in its own scope so that its lock is released before the one on the
  // states is taken.
  std::optional<Horodatage> dernier;
  {
    auto essais = c.derniers_essais.prendre();
    if (auto it = essais->find(boite); it != essais->end()) dernier = it->second;
  }
  const bool connu = c.etats.prendre()->contains(boite);
  if (!dernier) return true;
  // The cast drops fractions: 119.9 s counts as 119, so a known box is not yet due.
  auto ecoule = std::chrono::duration_cast<std::chrono::seconds>(maintenant - *dernier);
  return ecoule >= (connu ? INTERVALLE_CONNU : INTERVALLE_INCONNU);
}

}  // namespace

std::optional<std::uint32_t> champ_statut(const std::vector<std::string>& items, std::string_view nom) {
  auto v = cache_mail::valeur_statut(items, nom);
  // The value is tested before narrowing; a larger number counts as missing rather than wrapping
  // to a wrong UID.
  if (!v || *v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

Resultat<EtatReception> lire_statut_reception(std::string_view texte) {
  auto ligne = cache_mail::ligne_statut(texte);
  if (!ligne) return std::unexpected(reception_illisible());
  std::size_t p = ligne->find('(');
  if (p == std::string_view::npos) return std::unexpected(reception_illisible());
  // For "* STATUS INBOX (UIDVALIDITY 7 UIDNEXT 53)" the trimming leaves the items UIDVALIDITY, 7,
  // UIDNEXT, 53. Blanks go before the parentheses, since a trailing blank would hide the ")" and
  // leave "53)" as the last item.
  std::string_view liste = ligne->substr(p + 1);
  while (!liste.empty() && est_blanc_ascii(liste.back())) liste.remove_suffix(1);
  while (!liste.empty() && liste.back() == ')') liste.remove_suffix(1);
  auto items = cache_mail::couper_aux_blancs(liste);
  auto uidvalidity = champ_statut(items, "UIDVALIDITY");
  auto uidnext = champ_statut(items, "UIDNEXT");
  if (!uidvalidity || !uidnext) return std::unexpected(reception_illisible());
  return EtatReception{*uidvalidity, *uidnext};
}

bool expediteur_autre(std::string_view boite, const std::vector<mail::MailAddressDto>& de) {
  // Only the addresses are normalised here, so boite must already be a key. An empty sender list
  // gives true, and the message is announced.
  return std::none_of(de.begin(), de.end(),
                      [&](const mail::MailAddressDto& a) { return cache_mail::cle_boite(a.email) == boite; });
}

std::vector<mail::MailHeaderDto> a_annoncer(std::string_view boite, std::vector<mail::MailHeaderDto> entetes,
                                            std::uint32_t depuis) {
  std::erase_if(entetes, [&](const mail::MailHeaderDto& e) {
    return e.uid < depuis || e.seen || e.draft || e.deleted || !expediteur_autre(boite, e.from);
  });
  // unique removes neighbours only, so the sort must come first; being stable, it keeps the first
  // listed of two headers with the same uid.
  std::stable_sort(entetes.begin(), entetes.end(), [](const auto& a, const auto& b) { return a.uid > b.uid; });
  entetes.erase(std::unique(entetes.begin(), entetes.end(), [](const auto& a, const auto& b) { return a.uid == b.uid; }),
                entetes.end());
  return entetes;
}

bool regle_de_silence(VeilleAlertes& c, std::string_view boite) {
  const auto& app = c.application;
  if (!app.principale_existe()) return false;
  // A failed visibility or focus query lets the notice through; a failed minimised query is
  // ignored and the remaining tests decide.
  if (auto v = app.principale_visible(); !v || !*v) return false;
  if (auto m = app.principale_minimisee(); m && *m) return false;
  if (auto f = app.principale_focus(); !f || !*f) return false;
  // Taken after the window queries, so no lock is held while they run.
  auto vue = c.vue.prendre();
  if (!*vue) return false;
  return egal_sans_casse_ascii(rogner_unicode((*vue)->boite), rogner_unicode(boite)) &&
         egal_sans_casse_ascii((*vue)->dossier, RECEPTION);
}

void veiller_boite(VeilleAlertes& c, const std::string& boite) {
  const Horodatage maintenant = c.horloge.monotone();
  // The attempt is recorded before the session is asked for, so a poll that fails waits out its
  // interval as well.
  if (!due(c, boite, maintenant)) return;
  (*c.derniers_essais.prendre())[boite] = maintenant;
  // The state is copied out so that its lock is free during the network exchange.
  std::optional<EtatReception> connu;
  {
    auto etats = c.etats.prendre();
    if (auto it = etats->find(boite); it != etats->end()) connu = it->second;
  }
  auto poignee = mail::obtenir_session(boite);
  if (!poignee) return echec_de_releve(c, boite, poignee.error());
  auto releve = relever(*poignee->session, connu);
  if (!releve) {
    // After a failed exchange the session's protocol state is uncertain, so it is closed instead
    // of going back to the reserve.
    mail::fermer_session(std::move(*poignee));
    return echec_de_releve(c, boite, releve.error());
  }
  mail::rendre_session(std::move(*poignee));
  // The box may have been removed during the exchange; storing its state then would bring back an
  // entry for a box no longer watched.
  if (!c.surveillees.prendre()->contains(boite)) return;
  (*c.etats.prendre())[boite] = releve->etat;
  // The new state is already stored at this point, so a message silenced or filtered out below is
  // not reconsidered by the next poll. The tests mirror those in relever, whose headers are empty
  // in these cases.
  if (!connu || connu->uidvalidity != releve->etat.uidvalidity || releve->etat.uidnext <= connu->uidnext) return;
  auto messages = a_annoncer(boite, std::move(releve->entetes), connu->uidnext);
  if (messages.empty()) return;
  ContenuAvis contenu = composer_avis(boite, messages);
  if (regle_de_silence(c, boite)) return;
  const bool son = c.reglages.prendre()->son;
  lancer_avis(contenu, son, boite, c.application);
}

void tour_de_veille(VeilleAlertes& c) {
  if (!c.reglages.prendre()->actif) return;
  // Works on a copy because veiller_boite takes this same lock and may erase the box from the set,
  // which would invalidate a loop over the original.
  const std::set<std::string> boites = *c.surveillees.prendre();
  for (const auto& b : boites) veiller_boite(c, b);
}

void veille_alertes_mail() {
  VeilleAlertes* c = veille_alertes();
  if (!c) return;
  for (;;) {
    // The pause comes first, so the first round runs one tick after the thread starts.
    c->horloge.pause(TICK_VEILLE);
    tour_de_veille(*c);
  }
}

}  // namespace velto::alerte_mail
