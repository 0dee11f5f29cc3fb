/*
 * Turns vault file operations into WebDAV requests on the account's cloud. Addresses are built
 * segment by segment by adresse_cloud, and requete_cloud sends each request through the shared
 * client or the one set for tests, so the two error layers it returns are unpacked in the same
 * order by its callers. Reading yields the bytes with an ETag, which the caller hands back when
 * writing or deleting so that a change made elsewhere stops the operation. Deleting has a second
 * stage that lists the trash and purges the copies of that file.
 */
#include "coffre/distant.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commun/echec.hpp"
#include "commun/pourcent.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "services/reseau.hpp"
#include "webdav/echange_partage.hpp"
#include "webdav/multistatus.hpp"

namespace velto::coffre {

namespace {

using webdav::EchecEchange;
using webdav::ReponseDav;
using Envoi = webdav::ResultatEchange;

// The template is picked at run time, hence fmt::runtime: the compiler no longer checks it, so
// each text passed here must keep exactly one "{}" for the status.
std::string avec_statut(std::string_view modele, long statut) { return fmt::format(fmt::runtime(modele), statut); }

// A transfer that failed: a refused redirect keeps the rule's text, anything
// else is a cloud that did not answer.
std::unexpected<std::string> sans_reponse(const EchecEchange& e) {
  return echec(e.genre == EchecEchange::Genre::Redirection ? std::string_view(e.texte) : TEXTE_CLOUD_MUET);
}

std::mutex verrou_echangeur_essais;
std::shared_ptr<const webdav::Echangeur> echangeur_essais;

// The returned pointer is a copy that shares ownership, so a request already under way keeps its
// client alive if the test one is replaced meanwhile. The lock covers only this copy, not the
// exchange itself.
Resultat<std::shared_ptr<const webdav::Echangeur>> echangeur_coffre() {
  {
    std::lock_guard v(verrou_echangeur_essais);
    if (echangeur_essais) return echangeur_essais;
  }
  return webdav::echangeur_partage();
}

bool etag_lisible(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return (c >= 33 && c <= 126) || c == ' ' || c == '\t'; });
}

Resultat<Envoi> mkcol_dossier(const comptes::ContexteCompte& ctx) {
  auto url = adresse_cloud(ctx.compte.server, {"remote.php", "dav", "files"},
                           {segment_utilisateur(ctx.compte), std::string(DOSSIER_DISTANT)});
  if (!url) return std::unexpected(url.error());
  return requete_cloud(ctx.autorisation, "MKCOL", *url);
}

Resultat<Envoi> put(const comptes::ContexteCompte& ctx, const std::string& url, std::string_view octets,
                    const std::optional<std::string>& attendu) {
  webdav::Entetes entetes{{"Content-Type", "application/octet-stream"}};
  // Without an expected ETag the write may only create: "*" matches whatever version exists, so
  // the server answers 412 instead of overwriting a file the caller has not seen.
  if (attendu)
    entetes.emplace_back("If-Match", *attendu);
  else
    entetes.emplace_back("If-None-Match", "*");
  return requete_cloud(ctx.autorisation, "PUT", url, std::move(entetes), std::string(octets));
}

// The decoded trash path with exactly one trailing "/".
Resultat<std::string> prefixe_corbeille(const std::string& url_corbeille) {
  // The path is decoded because purger compares it with a decoded href, and the two may be escaped
  // differently. The closing "/" makes the match stop at a folder boundary: ".../trash/" does not
  // accept ".../trash2/x".
  auto u = services::analyser_url(url_corbeille);
  if (!u) return echec(TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  std::string chemin = decoder_pourcent(u->chemin);
  while (chemin.ends_with('/')) chemin.pop_back();
  return chemin + "/";
}

// DELETE of one kept href; an href that leaves the trash is skipped.
Resultat<void> purger(const comptes::ContexteCompte& ctx, std::string_view href, std::string_view prefixe) {
  auto serveur = services::analyser_url(ctx.compte.server);
  if (!serveur || !serveur->hote) return echec(TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  services::UrlAnalysee base = *serveur;
  base.chemin.clear();
  base.requete.reset();
  base.fragment.reset();
  std::string texte = base.pour_envoi() + (href.starts_with('/') ? "" : "/") + std::string(href);
  auto url = services::hote_autorise(texte);
  if (!url) return std::unexpected(url.error());
  const std::string chemin = decoder_pourcent(url->chemin);
  // The size test leaves out the trash folder itself, whose DELETE would concern the whole bin and
  // not one file. The "/../" test runs on the decoded path, so it also sees dots and slashes that
  // were percent-encoded. A skipped href counts as success and the caller's loop goes on.
  if (!chemin.starts_with(prefixe) || chemin.size() <= prefixe.size() || chemin.find("/../") != std::string::npos)
    return {};
  auto r = requete_cloud(ctx.autorisation, "DELETE", url->pour_envoi());
  if (!r) return std::unexpected(r.error());
  if (!*r) return sans_reponse(r->error());
  long s = (*r)->statut;
  // A 404 means the copy is already gone, which is the wanted result.
  if (s == 200 || s == 204 || s == 404) return {};
  return std::unexpected(avec_statut(TEXTE_PURGE_REFUSEE, s));
}

}  // namespace

Resultat<std::string> adresse_cloud(std::string_view serveur, std::initializer_list<std::string_view> fixes,
                                    const std::vector<std::string>& autres) {
  auto u = services::analyser_url(serveur);
  if (!u || !u->special || !u->hote || !u->chemin.starts_with('/')) return echec(TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  std::string chemin = u->chemin;
  if (chemin.ends_with('/')) chemin.pop_back();
  auto ajouter = [&](std::string_view s) {
    if (s == "." || s == "..") return;
    chemin += '/';
    chemin += services::encoder_segment_chemin(s);
  };
  for (auto s : fixes) ajouter(s);
  for (const auto& s : autres) ajouter(s);
  u->chemin = chemin.empty() ? "/" : chemin;
  auto verifiee = services::hote_autorise(u->pour_envoi());
  if (!verifiee) return std::unexpected(verifiee.error());
  return verifiee->pour_envoi();
}

// Returned unencoded: adresse_cloud does the escaping, and encoding here as well would escape the
// percent signs a second time.
std::string segment_utilisateur(const comptes::StoredAccount& compte) {
  std::string id = rogner_unicode(compte.user_id);
  return id.empty() ? compte.username : id;
}

Resultat<std::string> url_fichier_distant(const comptes::ContexteCompte& ctx, std::string_view nom) {
  return adresse_cloud(ctx.compte.server, {"remote.php", "dav", "files"},
                       {segment_utilisateur(ctx.compte), std::string(DOSSIER_DISTANT), std::string(nom)});
}

Resultat<Envoi> requete_cloud(std::string_view autorisation, std::string_view methode, std::string_view url,
                              webdav::Entetes entetes, std::optional<std::string> corps) {
  auto client = echangeur_coffre();
  if (!client) return std::unexpected(client.error());
  // Parsed only to reject an unreadable address before sending; the text sent is the one received.
  if (!services::analyser_url(url)) return echec(TEXTE_ADRESSE_CLOUD_ILLISIBLE);
  webdav::RequeteDav r;
  r.methode = std::string(methode);
  r.url = std::string(url);
  r.entetes = std::move(entetes);
  r.entetes.emplace_back("Authorization", std::string(autorisation));
  // The flag keeps an empty body distinct from no body at all, which the string alone could not
  // tell.
  if (corps) {
    r.corps = std::move(*corps);
    r.avec_corps = true;
  }
  r.delai = DELAI_REQUETE_CLOUD;
  return (*client)->echanger(r);
}

void utiliser_echangeur_coffre_pour_essais(std::shared_ptr<const webdav::Echangeur> echangeur) {
  std::lock_guard v(verrou_echangeur_essais);
  echangeur_essais = std::move(echangeur);
}

std::string erreur_identification(const comptes::ContexteCompte& ctx, long statut) {
  // Only a 401 marks the account; a 403 gives the same text but leaves the account's state alone.
  if (statut == 401) comptes::marquer_compte_refuse(ctx.compte.server, ctx.compte.username);
  return std::string(TEXTE_IDENTIFICATION_REFUSEE);
}

std::optional<std::string> etag_de(const ReponseDav& reponse) {
  for (std::string_view nom : {"etag", "oc-etag"}) {
    // The comparison is exact, so it relies on header names being stored in lower case. An
    // unreadable "etag" does not end the search: "oc-etag" is tried next.
    auto it = std::find_if(reponse.entetes.begin(), reponse.entetes.end(), [&](const auto& p) { return p.first == nom; });
    if (it == reponse.entetes.end() || !etag_lisible(it->second)) continue;
    std::string v(rogner_ascii(it->second));
    for (std::string_view suffixe : {"-gzip\"", "-br\"", "-deflate\""})
      if (v.ends_with(suffixe)) {
        // Erases the suffix but not its closing quote: "abc-gzip" with its quotes has 10
        // characters and the suffix 6, so 5 are erased from index 4 and the quoted "abc" remains.
        // Web servers that compress replies may add such a suffix, and an If-Match carrying it
        // could miss the stored version.
        v.erase(v.size() - suffixe.size(), suffixe.size() - 1);
        break;
      }
    return v;
  }
  return std::nullopt;
}

Resultat<std::optional<FichierDistant>> lire_distant(const comptes::ContexteCompte& ctx, std::string_view nom) {
  auto url = url_fichier_distant(ctx, nom);
  if (!url) return std::unexpected(url.error());
  // Asks for the bytes uncompressed, since the body is handed on as the file's content.
  auto r = requete_cloud(ctx.autorisation, "GET", *url, {{"Accept-Encoding", "identity"}});
  if (!r) return std::unexpected(r.error());
  if (!*r) return sans_reponse(r->error());
  ReponseDav& rep = **r;
  switch (rep.statut) {
    case 200: {
      auto etag = etag_de(rep);
      return std::optional<FichierDistant>(FichierDistant{std::move(rep.corps), std::move(etag)});
    }
    case 401:
    case 403: return std::unexpected(erreur_identification(ctx, rep.statut));
    // A missing file is a success holding an empty optional, so callers must test both levels
    // before using the content.
    case 404: return std::optional<FichierDistant>();
    default: return std::unexpected(avec_statut(TEXTE_CLOUD_REPOND, rep.statut));
  }
}

Resultat<Ecriture> ecrire_distant(const comptes::ContexteCompte& ctx, std::string_view nom, std::string_view octets,
                                  const std::optional<std::string>& attendu) {
  auto url = url_fichier_distant(ctx, nom);
  if (!url) return std::unexpected(url.error());
  // Runs at most twice, since only the first pass can reach the continue. A PUT answered 409, then
  // MKCOL 201, then PUT 201 ends as Ecrit; a second 409 falls through to TEXTE_COPIE_REFUSEE. The
  // condition is the same on both passes.
  for (int essai = 1;; ++essai) {
    auto r = put(ctx, *url, octets, attendu);
    if (!r) return std::unexpected(r.error());
    if (!*r) return sans_reponse(r->error());
    long s = (*r)->statut;
    if (s == 200 || s == 201 || s == 204) return Ecriture::Ecrit;
    // A failed condition is a normal outcome, not an error: the file changed, or it already exists
    // when no ETag was expected. The caller decides what to do next.
    if (s == 412) return Ecriture::ChangeEntreTemps;
    if (s == 401 || s == 403) return std::unexpected(erreur_identification(ctx, s));
    if ((s == 404 || s == 409) && essai == 1) {
      auto m = mkcol_dossier(ctx);
      if (!m) return std::unexpected(m.error());
      if (!*m) return sans_reponse(m->error());
      long sm = (*m)->statut;
      // MKCOL answers 405 when the folder already exists, for instance because another device has
      // just made it, so the PUT is still worth repeating.
      if (sm != 201 && sm != 405) return std::unexpected(avec_statut(TEXTE_DOSSIER_REFUSE, sm));
      continue;
    }
    if (s == 507) return echec(TEXTE_CLOUD_PLEIN);
    return std::unexpected(avec_statut(TEXTE_COPIE_REFUSEE, s));
  }
}

Resultat<void> supprimer_distant_coffre(const comptes::ContexteCompte& ctx, std::string_view nom,
                                        const std::optional<std::string>& attendu) {
  auto url = url_fichier_distant(ctx, nom);
  if (!url) return std::unexpected(url.error());
  webdav::Entetes conditions;
  if (attendu) conditions.emplace_back("If-Match", *attendu);
  auto d = requete_cloud(ctx.autorisation, "DELETE", *url, std::move(conditions));
  if (!d) return std::unexpected(d.error());
  if (!*d) return sans_reponse(d->error());
  long s = (*d)->statut;
  if (s == 412) return echec(TEXTE_CHANGE_AILLEURS);
  // A 404 goes on to the trash, so calling again after a purge that failed can still remove the
  // copies left there.
  if (s != 200 && s != 204 && s != 404) return std::unexpected(avec_statut(TEXTE_EFFACEMENT_REFUSE, s));

  auto url_corbeille =
      adresse_cloud(ctx.compte.server, {"remote.php", "dav", "trashbin"}, {segment_utilisateur(ctx.compte), "trash"});
  if (!url_corbeille) return std::unexpected(url_corbeille.error());
  auto prefixe = prefixe_corbeille(*url_corbeille);
  if (!prefixe) return std::unexpected(prefixe.error());
  const std::string voulu = std::string(DOSSIER_DISTANT) + "/" + std::string(nom);

  auto p = requete_cloud(ctx.autorisation, "PROPFIND", *url_corbeille,
                         {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}},
                         std::string(CORPS_PROPFIND_CORBEILLE));
  if (!p) return std::unexpected(p.error());
  if (!*p) return sans_reponse(p->error());
  long sp = (*p)->statut;
  if (sp == 404 || sp == 405 || sp == 501) return {};
  if (sp != 207) return std::unexpected(avec_statut(TEXTE_CORBEILLE_CACHEE, sp));
  // Invalid UTF-8 is replaced before parsing, because the listing also carries the names of
  // unrelated trashed files.
  auto entrees = lire_corbeille(utf8_avec_remplacement((*p)->corps));
  if (!entrees) return std::unexpected(entrees.error());
  // The same file may have been trashed several times, so each match is purged. The first failure
  // stops the loop and leaves the remaining copies in the bin.
  for (const std::string& href : filtrer_corbeille(*entrees, voulu))
    if (auto r = purger(ctx, href, *prefixe); !r) return r;
  return {};
}

Resultat<std::vector<EntreeCorbeille>> lire_corbeille(std::string_view xml) {
  auto reponses = webdav::lire_reponses_multistatus(xml, {"href", "trashbin-original-location"});
  if (!reponses) return std::unexpected(reponses.error());
  std::vector<EntreeCorbeille> entrees;
  for (const auto& r : *reponses)
    if (const std::string* origine = r.propriete("trashbin-original-location")) {
      const std::string* href = r.propriete("href");
      // A missing href becomes an empty string, which purger then skips because the resulting path
      // lies outside the trash prefix.
      entrees.push_back({href ? *href : std::string(), *origine});
    }
  return entrees;
}

std::vector<std::string> filtrer_corbeille(const std::vector<EntreeCorbeille>& entrees, std::string_view voulu) {
  std::vector<std::string> r;
  for (const auto& e : entrees) {
    std::string_view o = e.origine;
    while (o.starts_with('/')) o.remove_prefix(1);
    // The whole location must match, case included: "/.veltosuite/x" fits ".veltosuite/x", but
    // "Docs/.veltosuite/x" does not, so a file of the same name trashed from another folder is
    // kept.
    if (o == voulu) r.push_back(e.href);
  }
  return r;
}

}  // namespace velto::coffre
