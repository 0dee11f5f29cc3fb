// The rules of folder names: quoting, the names a user may choose, the folded
// form they are compared in.
#include "mail/dossiers/noms_dossiers.hpp"

#include <glib.h>

#include <algorithm>

#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/imap.hpp"

namespace velto::mail {

namespace {

const char* const phrase_nom_invalide = "Ce nom de dossier n’est pas valide.";

}  // namespace

ResultatMail<std::string> citer_imap(std::string_view texte) {
  auto q = imap::chaine_citee(texte);
  if (!q)
    return std::unexpected(
        erreur_mail(code::requete_invalide, "Un nom de dossier ne peut pas contenir de retour à la ligne."));
  return *q;
}

ResultatMail<void> verifier_nom_dossier(std::string_view nom) {
  if (nom.empty() || nom.size() > 512) return std::unexpected(erreur_mail(code::requete_invalide, phrase_nom_invalide));
  for (std::size_t i = 0; i < nom.size();) {
    auto pas = pas_utf8(nom, i);
    if (pas.valeur && est_controle(*pas.valeur))
      return std::unexpected(
          erreur_mail(code::requete_invalide, "Un nom de dossier ne peut pas contenir de caractère invisible."));
    i += pas.longueur;
  }
  if (nom.find_first_of("*%") != std::string_view::npos)
    return std::unexpected(erreur_mail(code::requete_invalide,
                                       "Les caractères « * » et « % » ne peuvent pas servir dans un nom de dossier."));
  if (egal_sans_casse_ascii(nom, "INBOX"))
    return std::unexpected(
        erreur_mail(code::requete_invalide, "La boîte de réception ne se crée, ne se renomme ni ne se supprime."));
  return {};
}

std::string normaliser_nom_dossier(std::string_view nom) {
  // ASCII without a NUL or a capital I lower-cases to the same text in every
  // locale (a Turkic one makes I a dotless i, and glib's text ends at a NUL),
  // with nothing to fold: the cached search normalises every header this way.
  if (std::all_of(nom.begin(), nom.end(), [](char c) {
        const auto o = static_cast<unsigned char>(c);
        return o != 0 && o < 0x80 && c != 'I';
      }))
    return minuscules_ascii(nom);
  auto valide = utf8_avec_remplacement(nom);
  gchar* m = g_utf8_strdown(valide.data(), static_cast<gssize>(valide.size()));
  std::string bas(m);
  g_free(m);
  static const std::pair<std::string_view, char> plis[] = {
      {"à", 'a'}, {"á", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"ä", 'a'}, {"ç", 'c'}, {"è", 'e'}, {"é", 'e'},
      {"ê", 'e'}, {"ë", 'e'}, {"ì", 'i'}, {"í", 'i'}, {"î", 'i'}, {"ï", 'i'}, {"ñ", 'n'}, {"ò", 'o'},
      {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ö", 'o'}, {"ù", 'u'}, {"ú", 'u'}, {"û", 'u'}, {"ü", 'u'},
      {"ÿ", 'y'}};
  std::string r;
  r.reserve(bas.size());
  for (std::size_t i = 0; i < bas.size();) {
    bool plie = false;
    // Every folded letter is written C3 xx.
    if (bas[i] == '\xC3')
      for (const auto& [de, vers] : plis)
        if (std::string_view(bas).substr(i).starts_with(de)) {
          r.push_back(vers);
          i += de.size();
          plie = true;
          break;
        }
    if (!plie) r.push_back(bas[i++]);
  }
  return r;
}

}  // namespace velto::mail
