// The cloud address rule, its two instances, and the account behind them.
#include "cloud/adresse.hpp"

#include "comptes/credentials.hpp"

namespace velto::cloud {
namespace {

std::optional<std::uint16_t> port_effectif(const services::UrlAnalysee& u) {
  if (u.port) return u.port;
  if (u.schema == "https") return 443;
  if (u.schema == "http") return 80;
  return std::nullopt;
}

}  // namespace

Resultat<CompteCloud> compte_cloud(comptes::Lecture lecture) {
  auto compte = comptes::lire_compte_stocke("account", lecture);
  if (!compte) return std::unexpected(compte.error());
  // The outer result tells a failed read, the inner optional an entry that does not exist; each
  // gets its own message.
  if (!*compte) return std::unexpected("Aucun compte n’est connecté.");
  auto basic = comptes::compte_correspondant((*compte)->server, (*compte)->username, lecture);
  if (!basic) return std::unexpected(basic.error());
  if (!*basic) return std::unexpected("Le mot de passe du compte est introuvable : reconnectez-vous.");
  return CompteCloud{(*compte)->server, std::move(**basic)};
}

Resultat<services::UrlAnalysee> url_envoi_cloud(std::string_view url, std::string_view serveur,
                                                const std::vector<std::string_view>& prefixes,
                                                std::string_view refus) {
  auto adresse = services::analyser_url(url);
  // A malformed address gets the same refusal as a forbidden one, while an unreadable server
  // address has its own error.
  if (!adresse) return std::unexpected(std::string(refus));
  auto base = services::analyser_url(serveur);
  if (!base) return std::unexpected("L’adresse du serveur du compte est illisible.");
  bool meme_origine = adresse->schema == base->schema && adresse->hote == base->hote &&
                      port_effectif(*adresse) == port_effectif(*base);
  std::string racine = base->chemin;
  while (!racine.empty() && racine.back() == '/') racine.pop_back();
  // Trailing slashes are dropped first, so a server path of "/nc/" or "/nc" gives
  // "/nc/remote.php/dav/". With the prefix "files/", "/nc/remote.php/dav/files/a" passes. An empty
  // prefix list refuses every address.
  racine += "/remote.php/dav/";
  bool sous_la_racine = false;
  for (auto p : prefixes)
    if (std::string_view(adresse->chemin).starts_with(racine + std::string(p))) sous_la_racine = true;
  // An address that brings its own user name or password is refused, even on the right server.
  bool sans_identite = adresse->utilisateur.empty() && !adresse->mot_de_passe;
  if (!meme_origine || !sous_la_racine || !sans_identite) return std::unexpected(std::string(refus));
  return adresse;
}

Resultat<FichierCloud> url_fichier_cloud(std::string_view adresse) {
  // Through the kept keyring reads: a command run asks the keyring once for each entry.
  auto compte = compte_cloud(comptes::Lecture::Retenue);
  if (!compte) return std::unexpected(compte.error());
  auto url = url_envoi_cloud(adresse, compte->serveur, {"files/"}, REFUS_TELECHARGEMENT);
  if (!url) return std::unexpected(url.error());
  return FichierCloud{std::move(*url), std::move(compte->autorisation)};
}

}  // namespace velto::cloud
