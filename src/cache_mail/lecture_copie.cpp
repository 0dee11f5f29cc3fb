// The mail commands' branches through the copy.
#include "cache_mail/lecture_copie.hpp"

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/marques.hpp"
#include "cache_mail/rafraichir.hpp"
#include "cache_mail/services.hpp"
#include "cache_mail/stockage.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::cache_mail {

namespace {

// The upper bound is exclusive, so a message dated exactly ?3 is left out. Equal dates fall back
// on the larger uid first, which keeps the order the same from one page to the next.
constexpr std::string_view SQL_UIDS_PERIODE =
    "SELECT uid FROM messages WHERE dossier = ?1 AND date >= ?2 AND date < ?3 ORDER BY date DESC, uid DESC";

// cle is the folder fingerprint computed from the open copy, not the box key. An empty etat means
// that the copy could be read but holds no state for this folder.
struct Dossier {
  std::string cle;
  std::optional<EtatDossier> etat;
};

// A list reads the copy only while it is on, of the generation the list began
// under, and never creates it.
ConditionsOuverture pour_la_liste(std::uint64_t generation) { return {.generation = generation}; }

// A failed read and an absent copy both give nullopt. The guard on the copy ends with this call,
// so liste_copiee does not hold it during the exchange with the server.
std::optional<Dossier> lire_dossier(CopieMails& c, std::uint64_t generation, std::string_view cle,
                                    std::string_view dossier) {
  auto slot = c.copie.prendre();
  auto copie = ouvrir_copie_gardee(c, slot, pour_la_liste(generation));
  if (!copie || !*copie) return std::nullopt;
  Dossier d{empreinte_dossier(**copie, cle, dossier), std::nullopt};
  auto e = etat_dossier_copie(**copie, d.cle);
  if (!e) return std::nullopt;
  d.etat = std::move(*e);
  return d;
}

// Nothing when the copy went away meanwhile.
Resultat<std::optional<std::vector<std::uint32_t>>> uids_periode(CopieMails& c, std::uint64_t generation,
                                                                 std::string_view cle, const mail::Periode& p) {
  auto slot = c.copie.prendre();
  auto copie = ouvrir_copie_gardee(c, slot, pour_la_liste(generation));
  if (!copie) return std::unexpected(copie.error());
  if (!*copie) return std::nullopt;
  // The date filter is skipped only when both bounds are missing; with a single one,
  // bornes_periode still supplies the two numbers for ?2 and ?3.
  if (!p.du && !p.au) return uids_dossier(**copie, cle);
  auto s = (*copie)->base.preparer_en_cache(SQL_UIDS_PERIODE);
  if (!s) return std::unexpected(s.error());
  auto [debut, fin] = bornes_periode(p);
  if (auto r = (*s)->lier_texte(1, cle); !r) return std::unexpected(r.error());
  if (auto r = (*s)->lier_entier(2, debut); !r) return std::unexpected(r.error());
  if (auto r = (*s)->lier_entier(3, fin); !r) return std::unexpected(r.error());
  return collecter_uids(**s);
}

}  // namespace

std::optional<Resultat<std::vector<mail::MailHeaderDto>>> liste_copiee(const mail::DemandeListe& d) {
  CopieMails* c = copie_mails();
  if (!c) return std::nullopt;
  // Read once and passed to each later step, so that a page is not built partly from a copy erased
  // and rebuilt meanwhile.
  const std::uint64_t generation = c->generation.load();
  const std::string cle = cle_boite(d.boite);
  auto dossier = lire_dossier(*c, generation, cle, d.dossier);
  if (!dossier || !dossier->etat) return std::nullopt;

  bool muet = serveur_muet(d.boite);
  const std::int64_t synchro = dossier->etat->synchro;
  // With synchro at 100000, a list at 130000 is still fresh (an age of 30000 is not above the
  // limit) and one at 130001 refreshes. A change noted at exactly 100000 also refreshes, since it
  // may have come after the folder was read.
  if (!muet && (c->horloge.maintenant_ms() - synchro > AGE_LISTE_MS || dernier_changement(cle) >= synchro)) {
    // With false, a refresh already running on this folder is not waited for: the call succeeds at
    // once and the page shows what the copy holds.
    if (auto r = rafraichir_dossier(cle, d.dossier, false, generation); !r) {
      // A network failure still gives a page, from the older state and with muet set. An
      // identifier failure goes back to the caller, and other failures leave the answer to the
      // server.
      if (mail::a_le_code(r.error(), mail::code::reseau)) {
        marquer_serveur_muet(d.boite);
        muet = true;
      } else if (erreur_identifiants(r.error())) {
        return Resultat<std::vector<mail::MailHeaderDto>>(std::unexpected(r.error()));
      } else {
        return std::nullopt;
      }
    }
    // The refresh may have replaced the state, and the copy may have gone since the first reading.
    dossier = lire_dossier(*c, generation, cle, d.dossier);
    if (!dossier || !dossier->etat) return std::nullopt;
  }

  auto uids = uids_periode(*c, generation, dossier->cle, d.periode);
  if (!uids || !*uids) return std::nullopt;
  PageCopie page{d.boite,      d.dossier,  dossier->cle, std::move(**uids), d.periode,
                 d.taille_page, d.decalage, muet,         generation};
  if (d.recherche && !d.recherche->empty()) return chercher_dans_copie(page, *d.recherche);
  return entetes_uids(page);
}

std::optional<mail::MailBodyDto> corps_copie(std::string_view boite, std::string_view dossier, std::uint32_t uid) {
  CopieMails* c = copie_mails();
  if (!c) return std::nullopt;
  auto slot = c->copie.prendre();
  auto copie = ouvrir_copie_gardee(*c, slot, {});
  if (!copie || !*copie) return std::nullopt;
  auto corps = lire_corps_stocke(**copie, empreinte_dossier(**copie, cle_boite(boite), dossier), uid);
  if (!corps || !*corps) return std::nullopt;
  return std::move(**corps);
}

void ecrire_corps_lu(std::string_view boite, std::string_view dossier, std::uint32_t uid, const mail::MailBodyDto& corps,
                     std::uint64_t generation) {
  CopieMails* c = copie_mails();
  if (!c) return;
  auto slot = c->copie.prendre();
  // A body read from the server is kept only in a copy that already exists.
  auto copie = ouvrir_copie_gardee(*c, slot, {.generation = generation});
  if (!copie || !*copie) return;
  (void)ecrire_corps(**copie, empreinte_dossier(**copie, cle_boite(boite), dossier), uid, corps);
}

void dossiers_lus(std::string_view boite, const std::vector<mail::MailFolderDto>& dossiers, std::uint64_t generation) {
  CopieMails* c = copie_mails();
  if (!c) return;
  const std::string cle = cle_boite(boite);
  // A listing that came from the server shows that it answers again, so the silent mark is dropped
  // before its time runs out.
  c->muets.prendre()->erase(cle);
  // second is true only when the box was not yet in the set, so a repeated listing does not call
  // reveiller_copie again.
  const bool nouvelle = c->boites_copiees.prendre()->insert(cle).second;
  if (!c->reglages.prendre()->actif) return;
  (void)ecrire_sous_generation(generation, [&](Copie& copie) {
    return copier_liste_dossiers(copie, empreinte_boite(copie, cle), dossiers);
  });
  if (nouvelle) reveiller_copie();
}

}  // namespace velto::cache_mail
