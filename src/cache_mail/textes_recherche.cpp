// The search text of cached headers kept in memory beside the open copy.
#include "cache_mail/textes_recherche.hpp"

#include <algorithm>

#include "cache_mail/copie.hpp"
#include "cache_mail/stockage.hpp"
#include "mail/dossiers/dossiers.hpp"

namespace velto::cache_mail {

const TexteEntete* TextesDossier::trouver(std::uint32_t uid) const {
  auto i = std::lower_bound(entetes.begin(), entetes.end(), uid,
                            [](const TexteEntete& t, std::uint32_t u) { return t.uid < u; });
  return i != entetes.end() && i->uid == uid ? &*i : nullptr;
}

std::shared_ptr<const TextesDossier> TextesRecherche::garde(std::string_view cle_dossier,
                                                            const VersionContenu& version) {
  auto i = std::find_if(entrees_.begin(), entrees_.end(), [&](const Entree& e) { return e.cle == cle_dossier; });
  if (i == entrees_.end()) return nullptr;
  if (i->version != version) {
    entrees_.erase(i);
    return nullptr;
  }
  entrees_.splice(entrees_.begin(), entrees_, i);
  return entrees_.front().textes;
}

void TextesRecherche::garder(std::string_view cle_dossier, const VersionContenu& version,
                             std::shared_ptr<const TextesDossier> textes) {
  std::erase_if(entrees_, [&](const Entree& e) { return e.cle == cle_dossier; });
  entrees_.push_front({std::string(cle_dossier), version, std::move(textes)});
  if (entrees_.size() > DOSSIERS_RECHERCHE_GARDES) entrees_.pop_back();
}

std::string texte_entete(const mail::MailHeaderDto& e) {
  std::string t = e.subject;
  for (const auto* liste : {&e.from, &e.to, &e.cc})
    for (const auto& a : *liste) {
      t += ' ';
      t += a.name.value_or("");
      t += ' ';
      t += a.email;
    }
  t += ' ';
  t += e.preview;
  return mail::normaliser_nom_dossier(t);
}

Resultat<std::shared_ptr<const TextesDossier>> textes_dossier(Copie& copie, std::string_view cle_dossier) {
  // The version is read before the rows: a change made meanwhile reads them again next time.
  auto version = copie.base.version_contenu();
  if (!version) return std::unexpected(version.error());
  if (auto gardes = copie.textes.garde(cle_dossier, *version)) return gardes;
  auto textes = std::make_shared<TextesDossier>();
  auto lu = parcourir_entetes(copie, cle_dossier, [&](std::uint32_t uid, mail::MailHeaderDto* e, bool corps) {
    if (e) textes->entetes.push_back({uid, secondes_rfc3339(e->date), texte_entete(*e)});
    if (corps) textes->avec_corps.push_back(uid);
  });
  if (!lu) return std::unexpected(lu.error());
  copie.textes.garder(cle_dossier, *version, textes);
  return textes;
}

}  // namespace velto::cache_mail
