// The correspondents of a box, from the mail copy.
#include "cache_mail/correspondants.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "cache_mail/copie.hpp"
#include "cache_mail/enregistrements.hpp"
#include "cache_mail/stockage.hpp"
#include "commun/texte.hpp"

namespace velto::cache_mail {

namespace {

// Looked for anywhere in the part before the "@", so "bounce" also matches "bounces+12". The
// comparison is byte for byte: a word added here must be in the case the addresses have after
// `cle_boite`.
constexpr std::string_view MOTS_AUTOMATIQUES[] = {
    "noreply",         "no-reply",        "no_reply",      "donotreply", "do-not-reply", "nepasrepondre",
    "ne-pas-repondre", "ne_pas_repondre", "mailer-daemon", "postmaster", "bounce"};

// A name that is blank or only repeats the address counts as none, so that it cannot replace a
// real name in `compter`.
std::optional<std::string> nom_donne(const mail::MailAddressDto& a, std::string_view email) {
  if (!a.name) return std::nullopt;
  std::string nom = rogner_unicode(*a.name);
  if (nom.empty() || egal_sans_casse_ascii(nom, email)) return std::nullopt;
  return nom;
}

// Headers may come in any date order. One at least as recent as the latest seen moves the date
// and, if it has a name, replaces the name; an older one only fills a missing name. With "Ana" at
// 10, no name at 30 and "Ana B" at 20, the result is a count of 3, date 30 and "Ana".
void compter(Correspondant& c, std::int64_t date, std::optional<std::string> nom) {
  ++c.nombre;
  if (date >= c.dernier) {
    c.dernier = date;
    if (nom) c.nom = std::move(nom);
  } else if (!c.nom) {
    c.nom = std::move(nom);
  }
}

}  // namespace

Json json_correspondants(const std::vector<Correspondant>& liste) {
  Json r = Json::array();
  for (const auto& c : liste) {
    Json j = Json::object();
    j["email"] = c.email;
    j["nom"] = c.nom ? Json(*c.nom) : Json(nullptr);
    j["nombre"] = c.nombre;
    j["dernier"] = c.dernier;
    r.push_back(std::move(j));
  }
  return r;
}

bool adresse_automatique(std::string_view adresse) {
  // Without an "@", `find` gives npos and the whole text is searched.
  const std::string_view local = adresse.substr(0, adresse.find('@'));
  return std::any_of(std::begin(MOTS_AUTOMATIQUES), std::end(MOTS_AUTOMATIQUES),
                     [&](std::string_view mot) { return local.find(mot) != std::string_view::npos; });
}

std::vector<Correspondant> classer_correspondants(const std::vector<mail::MailHeaderDto>& entetes,
                                                  std::string_view boite) {
  std::unordered_map<std::string, Correspondant> carte;
  for (const auto& e : entetes) {
    // A header whose date cannot be read still counts, dated 0 (the start of 1970).
    const std::int64_t date = millisecondes_rfc3339(e.date).value_or(0);
    // Addresses already counted for this header: one named in both To and Cc counts once, with the
    // name of its first mention, From being read before To and Cc.
    std::set<std::string> vues;
    for (const auto* liste : {&e.from, &e.to, &e.cc})
      for (const auto& a : *liste) {
        std::string email = cle_boite(a.email);
        // `boite` must already have gone through `cle_boite`, as `email` just has, or the box
        // would be listed among its own correspondents.
        if (email.find('@') == std::string::npos || email == boite || adresse_automatique(email)) continue;
        if (!vues.insert(email).second) continue;
        auto [i, nouveau] = carte.try_emplace(email);
        if (nouveau) {
          i->second.email = email;
          // Below any date, so that the first header always takes the `>=` branch of `compter`,
          // even with a date before 1970.
          i->second.dernier = std::numeric_limits<std::int64_t>::min();
        }
        compter(i->second, date, nom_donne(a, email));
      }
  }
  std::vector<Correspondant> r;
  r.reserve(carte.size());
  for (auto& [email, c] : carte) r.push_back(std::move(c));
  // The address settles the last ties. Addresses are unique here, so the order does not depend on
  // how the unordered map is walked.
  std::sort(r.begin(), r.end(), [](const Correspondant& a, const Correspondant& b) {
    if (a.nombre != b.nombre) return a.nombre > b.nombre;
    if (a.dernier != b.dernier) return a.dernier > b.dernier;
    return a.email < b.email;
  });
  // Cut after the sort, so that the lowest ranked are the ones dropped.
  if (r.size() > CORRESPONDANTS_MAX) r.resize(CORRESPONDANTS_MAX);
  return r;
}

Resultat<std::vector<Correspondant>> correspondants(std::string_view boite) {
  CopieMails* c = copie_mails();
  if (!c) return std::vector<Correspondant>();
  const std::string adresse = cle_boite(boite);
  auto slot = c->copie.prendre();
  // The default conditions apply: a copy that is switched off or whose file is absent gives
  // nullptr, hence an empty list, and no database is created.
  auto copie = ouvrir_copie_gardee(*c, slot, {});
  if (!copie) return std::unexpected(copie.error());
  if (!*copie) return std::vector<Correspondant>();
  auto dossiers = dossiers_copies(**copie, empreinte_boite(**copie, adresse));
  if (!dossiers) return std::unexpected(dossiers.error());
  std::vector<mail::MailHeaderDto> entetes;
  for (const auto& [cle, etat] : *dossiers) {
    auto lus = entetes_dossier(**copie, cle);
    if (!lus) return std::unexpected(lus.error());
    // The uid is dropped and headers are not compared between folders: a message kept in two
    // folders counts twice.
    for (auto& [uid, e] : *lus) entetes.push_back(std::move(e));
  }
  return classer_correspondants(entetes, adresse);
}

}  // namespace velto::cache_mail
