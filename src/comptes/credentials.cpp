/*
 * Turns the account record into JSON and back, keeps it in the keyring, and derives from it the
 * account keys and the HTTP Basic value. The raw key names the password entry; the normalised key
 * is the one compared with the refusal mark. That mark is a single process-wide key behind a
 * mutex, and while it matches an account autorisation_basic gives no value, so compte_courant
 * finds no usable account.
 */
#include "comptes/credentials.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "commun/base64.hpp"
#include "commun/texte.hpp"
#include "comptes/credentials_trousseau.hpp"

namespace velto::comptes {

namespace {

// Holds at most one normalised key: marking a second account replaces the first.
struct Refus {
  std::mutex verrou;
  std::optional<std::string> cle;
};

Refus& refus() {
  static auto* r = new Refus;
  return *r;
}

Resultat<std::string> champ_texte(const Json& v, std::string_view nom) {
  if (!v.is_string()) return std::unexpected(fmt::format("Compte illisible : « {} » n’est pas un texte.", nom));
  return v.get<std::string>();
}

}  // namespace

Resultat<StoredAccount> compte_depuis_json(const Json& v) {
  static constexpr std::array<std::string_view, 5> noms = {"server", "username", "display_name", "user_id",
                                                           "coffre_sous"};
  StoredAccount c;
  // Same order as noms: index k pairs a name with its field, for objects and arrays alike, so the
  // two tables must change together.
  std::array<std::string*, 5> champs = {&c.server, &c.username, &c.display_name, &c.user_id, &c.coffre_sous};
  if (v.is_object()) {
    for (std::size_t k = 0; k < noms.size(); ++k) {
      const Json* m = membre(v, noms[k]);
      if (!m) {
        // Only server and username, at k 0 and 1, are required; the other fields keep their empty
        // default.
        if (k < 2) return std::unexpected(fmt::format("Compte illisible : « {} » manque.", noms[k]));
        continue;
      }
      auto t = champ_texte(*m, noms[k]);
      if (!t) return std::unexpected(t.error());
      *champs[k] = std::move(*t);
    }
    return c;
  }
  if (v.is_array()) {
    // The upper bound also keeps k inside the five-entry tables. ["srv","ana","Ana"] fills server,
    // username and display_name and leaves the last two fields empty.
    if (v.size() < 2 || v.size() > 5)
      return std::unexpected(std::string("Compte illisible : il faut de deux à cinq textes."));
    for (std::size_t k = 0; k < v.size(); ++k) {
      auto t = champ_texte(v[k], noms[k]);
      if (!t) return std::unexpected(t.error());
      *champs[k] = std::move(*t);
    }
    return c;
  }
  return std::unexpected(std::string("Compte illisible : un objet ou une liste est attendu."));
}

Resultat<StoredAccount> lire_compte_json(std::string_view texte) {
  auto j = lire_json(texte);
  if (!j) return std::unexpected(j.error());
  return compte_depuis_json(*j);
}

Json ecrire_compte_json(const StoredAccount& c) {
  Json o = Json::object();
  o["server"] = c.server;
  o["username"] = c.username;
  o["display_name"] = c.display_name;
  o["user_id"] = c.user_id;
  // The reader leaves the field empty when the member is missing, so a record without it survives
  // the round trip.
  if (!c.coffre_sous.empty()) o["coffre_sous"] = c.coffre_sous;
  return o;
}

Resultat<std::string> compte_en_json(const StoredAccount& c) {
  // An exception while writing becomes an error text, and ecrire_compte_stocke then stops before
  // it touches the keyring.
  try {
    return ecrire_json(ecrire_compte_json(c));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Compte impossible à écrire : {}", e.what()));
  }
}

Json ecrire_compte_optionnel(const std::optional<StoredAccount>& c) {
  if (!c) return Json(nullptr);
  return ecrire_compte_json(*c);
}

Resultat<std::optional<StoredAccount>> lire_compte_stocke(std::string_view entree, Lecture lecture) {
  auto s = lire_trousseau(entree, lecture);
  if (!s) return std::unexpected(s.error());
  if (!*s) return std::optional<StoredAccount>();
  auto c = lire_compte_json(**s);
  if (!c) return std::unexpected(c.error());
  return std::optional<StoredAccount>(std::move(*c));
}

Resultat<void> ecrire_compte_stocke(std::string_view entree, const StoredAccount& compte) {
  auto j = compte_en_json(compte);
  if (!j) return std::unexpected(j.error());
  return enregistrer_trousseau(entree, *j);
}

bool meme_compte(const StoredAccount& c, std::string_view server, std::string_view username) {
  return c.server == server && c.username == username;
}

std::string cle_brute(std::string_view server, std::string_view username) {
  return fmt::format("{}|{}", server, username);
}

std::string cle_compte(const StoredAccount& c) { return cle_brute(c.server, c.username); }

std::string cle_trousseau_compte(std::string_view server, std::string_view username) {
  // " srv// " with "ana " gives "srv|ana". White space goes first, since a trailing space would
  // hide the slashes from the loop.
  std::string s = rogner_unicode(server);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return fmt::format("{}|{}", s, rogner_unicode(username));
}

Resultat<std::optional<std::string>> autorisation_basic(std::string_view server, std::string_view username,
                                                        Lecture lecture) {
  {
    // The mutex is held for this block only, so a slow keyring read below does not keep other
    // threads waiting on the mark.
    std::string cle = cle_trousseau_compte(server, username);
    auto& r = refus();
    std::lock_guard l(r.verrou);
    if (r.cle && *r.cle == cle) return std::optional<std::string>();
  }
  // The password was saved under the raw key; the normalised one would miss it whenever trimming
  // changed something.
  auto mdp = lire_trousseau(cle_brute(server, username), lecture);
  if (!mdp) return std::unexpected(mdp.error());
  if (!*mdp) return std::optional<std::string>();
  // User "u" with password "p" gives "Basic dTpw".
  return std::optional<std::string>("Basic " + base64_encoder(fmt::format("{}:{}", username, **mdp)));
}

Resultat<std::optional<std::string>> compte_correspondant(std::string_view server, std::string_view username,
                                                          Lecture lecture) {
  auto c = lire_compte_stocke(ENTREE_COMPTE, lecture);
  if (!c) return std::unexpected(c.error());
  // An account other than the stored one gets no value, even if its password is still in the
  // keyring.
  if (!*c || !meme_compte(**c, server, username)) return std::optional<std::string>();
  return autorisation_basic(server, username, lecture);
}

std::optional<ContexteCompte> compte_courant() {
  auto c = lire_compte_stocke(ENTREE_COMPTE);
  if (!c || !*c) return std::nullopt;
  // Reads the record a second time; if another account was stored in between, the names no longer
  // match and the result is none.
  auto b = compte_correspondant((*c)->server, (*c)->username);
  if (!b || !*b) return std::nullopt;
  // Built before the record is moved into the result, because its strings cannot be relied on
  // afterwards.
  std::string cle = cle_trousseau_compte((*c)->server, (*c)->username);
  return ContexteCompte{std::move(**c), std::move(**b), std::move(cle)};
}

Resultat<std::string> cle_compte_courant() {
  auto c = lire_compte_stocke(ENTREE_COMPTE);
  if (!c) return std::unexpected(c.error());
  if (!*c) return std::unexpected(std::string(TEXTE_AUCUN_COMPTE_CONNECTE));
  return cle_compte(**c);
}

std::string adresse_du_compte(const StoredAccount& c) {
  std::string id = rogner_unicode(c.user_id);
  // A user_id of " ana@x " gives "ana@x"; one of "42" has no "@" and gives the user name.
  if (!id.empty() && id.find('@') != std::string::npos) return id;
  return c.username;
}

void marquer_compte_refuse(std::string_view server, std::string_view username) {
  std::string cle = cle_trousseau_compte(server, username);
  auto& r = refus();
  std::lock_guard l(r.verrou);
  r.cle = std::move(cle);
  noter_changement_trousseau();
}

void oublier_refus_compte() {
  auto& r = refus();
  std::lock_guard l(r.verrou);
  r.cle.reset();
  noter_changement_trousseau();
}

}  // namespace velto::comptes
