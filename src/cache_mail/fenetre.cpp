// The rules of the copy window.
#include "cache_mail/fenetre.hpp"

#include <algorithm>
#include <array>

#include "cache_mail/enregistrements.hpp"
#include "commun/texte.hpp"
#include "mail/dossiers/dossiers.hpp"

namespace velto::cache_mail {

namespace {
// Decides which folders the copy takes and how far back it reaches. A folder is turned away by its
// attributes or by its normalised last name. A box's months come from its row in `durees` or the
// global setting, then become a start date and finally a search criterion; 0 months passes through
// as no date and ends as "ALL".
constexpr std::array<std::string_view, 8> NOMS_SPECIAUX = {
    "trash", "deleted", "deleted messages", "deleted items", "corbeille", "junk", "spam", "indesirables"};

// With "/" as delimiter, "INBOX/Trash" gives "Trash"; a path without the delimiter is kept whole.
std::string dernier_nom(const mail::MailFolderDto& d) {
  if (!d.delimiter || d.delimiter->empty()) return d.path;
  auto i = d.path.rfind(*d.delimiter);
  return i == std::string::npos ? d.path : d.path.substr(i + d.delimiter->size());
}
}  // namespace

bool dossier_a_copier(const mail::MailFolderDto& d) {
  if (!d.selectable) return false;
  for (const auto& a : d.attributes) {
    std::string m = minuscules_ascii(a);
    if (m == "\\trash" || m == "\\junk") return false;
  }
  std::string nom = mail::normaliser_nom_dossier(dernier_nom(d));
  // Folder names may arrive in IMAP's modified UTF-7, where "&AOk-" is é: "ind&aok-sirables"
  // becomes "indesirables" and matches the list.
  for (auto i = nom.find("&aok-"); i != std::string::npos; i = nom.find("&aok-", i + 1)) nom.replace(i, 5, "e");
  for (auto special : NOMS_SPECIAUX)
    if (nom == special) return false;
  return true;
}

Resultat<std::uint32_t> duree_boite(Copie& copie, std::string_view boite) {
  auto s = copie.base.preparer_en_cache("SELECT mois FROM durees WHERE boite = ?1");
  if (!s) return std::unexpected(s.error());
  if (auto r = (*s)->lier_texte(1, empreinte_boite(copie, boite)); !r) return std::unexpected(r.error());
  auto ligne = (*s)->pas();
  if (!ligne) return std::unexpected(ligne.error());
  if (*ligne) return (*s)->u32(0);
  return reglages_copie()->mois;
}

std::optional<std::chrono::year_month_day> date_depuis_mois(std::uint32_t mois,
                                                            std::chrono::year_month_day aujourdhui) {
  using namespace std::chrono;
  if (mois == 0) return std::nullopt;
  // A window reaching before 1970 holds every message anyway: it starts then.
  const std::int64_t indice = std::int64_t(int(aujourdhui.year())) * 12 + unsigned(aujourdhui.month()) - 1 - mois;
  if (indice < 1970 * 12) return year_month_day(year(1970), January, day(1));
  const year_month cible(year(int(indice / 12)), month(unsigned(indice % 12) + 1));
  day fin = year_month_day_last(cible.year(), month_day_last(cible.month())).day();
  return year_month_day(cible.year(), cible.month(), std::min(aujourdhui.day(), fin));
}

std::optional<std::chrono::year_month_day> date_depuis_mois(std::uint32_t mois) {
  using namespace std::chrono;
  const sys_days jour = floor<days>(sys_time<milliseconds>(milliseconds(mail::instant_ms())));
  return date_depuis_mois(mois, year_month_day(jour));
}

std::string critere_depuis(std::optional<std::chrono::year_month_day> date) {
  if (!date) return "ALL";
  return "SINCE " + mail::date_imap(*date);
}

}  // namespace velto::cache_mail
