/*
 * Turns what a caller sends for a message list into checked values, then into one IMAP search. A
 * period goes from JSON to a PeriodeDto of raw texts, then through verifier_periode, which reads
 * both days with lire_date_jour and yields the Periode whose days commande_recherche can take.
 * Reading the JSON checks its shape only; a text that is no day is refused one step later. An
 * absent or blank search text or day means no filter, while an unreadable day is an error. The
 * functions share no state.
 */
#include "mail/lecture/lecture_liste.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::mail {

namespace {

// The outer result carries a read error and the inner optional the lack of a value, so a missing
// offset stays apart from a malformed one.
Resultat<std::optional<std::int32_t>> entier_ou_null(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::int32_t>();
  auto n = json_i32(*v);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::int32_t>(*n);
}

}  // namespace

// 0 gives 1 and 500 gives 200.
std::uint32_t taille_page(std::uint32_t limite) { return std::clamp<std::uint32_t>(limite, 1, 200); }

std::optional<std::string> nettoyer_recherche(const std::optional<std::string>& texte) {
  if (!texte) return std::nullopt;
  std::string r;
  const std::string& s = *texte;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls take two bytes in UTF-8, C2 80 to C2 9F, and both must go or a lone byte would
    // break the text. C2 A0, the no-break space, lies outside that range and is left to the
    // trimming below.
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    r.push_back(s[i]);
  }
  r = rogner_unicode(r);
  if (r.empty()) return std::nullopt;
  return r;
}

Resultat<std::optional<Jour>> lire_date_jour(const std::optional<std::string>& texte) {
  if (!texte) return std::optional<Jour>();
  std::string_view t = rogner_ascii(*texte);
  if (t.empty()) return std::optional<Jour>();
  auto illisible = [] {
    return std::unexpected(erreur_mail(code::requete_invalide, "La date choisie est illisible."));
  };
  // %Y-%m-%d: digits, "-", digits, "-", digits, nothing after.
  int parties[3] = {0, 0, 0};
  int indice = 0;
  std::size_t chiffres = 0;
  for (char c : t) {
    // A dash needs digits before it and a third one is refused: "-2024-01-01" fails at once, while
    // "2024-1-5" passes without padding.
    if (c == '-') {
      if (chiffres == 0 || indice == 2) return illisible();
      ++indice;
      chiffres = 0;
    } else if (c >= '0' && c <= '9') {
      // Four digits at most per field keep the sum at 9999 or less, so it cannot overflow.
      if (++chiffres > 4) return illisible();
      parties[indice] = parties[indice] * 10 + (c - '0');
    } else {
      return illisible();
    }
  }
  if (indice != 2 || chiffres == 0) return illisible();
  Jour j{std::chrono::year(parties[0]), std::chrono::month(static_cast<unsigned>(parties[1])),
         std::chrono::day(static_cast<unsigned>(parties[2]))};
  // Shape alone is not enough: 2023-02-30 has three well-formed fields but is no day of the
  // calendar.
  if (!j.ok()) return illisible();
  return std::optional<Jour>(j);
}

Resultat<PeriodeDto> lire_periode_json(const Json& j) {
  PeriodeDto p;
  if (j.is_array()) {
    // The array form goes by position, so a value left out must be sent as null: ["2024-01-01",
    // null, 60].
    if (j.size() != 3) return std::unexpected(std::string("invalid length, expected 3 elements"));
    auto texte = [](const Json& v) -> Resultat<std::optional<std::string>> {
      if (v.is_null()) return std::optional<std::string>();
      auto t = json_texte(v);
      if (!t) return std::unexpected(t.error());
      return std::optional<std::string>(*t);
    };
    auto du = texte(j[0]);
    if (!du) return std::unexpected(du.error());
    auto au = texte(j[1]);
    if (!au) return std::unexpected(au.error());
    auto d = entier_ou_null(&j[2]);
    if (!d) return std::unexpected(d.error());
    p.du = *du;
    p.au = *au;
    p.decalageMinutes = *d;
    return p;
  }
  if (!j.is_object()) return std::unexpected(fmt::format("expected an object, found {}", nature_json(j)));
  auto du = json_texte_ou_null(membre(j, "du"));
  if (!du) return std::unexpected(du.error());
  auto au = json_texte_ou_null(membre(j, "au"));
  if (!au) return std::unexpected(au.error());
  auto d = entier_ou_null(membre(j, "decalageMinutes"));
  if (!d) return std::unexpected(d.error());
  p.du = *du;
  p.au = *au;
  p.decalageMinutes = *d;
  return p;
}

Resultat<Periode> verifier_periode(const std::optional<PeriodeDto>& p) {
  Periode r;
  if (!p) return r;
  auto du = lire_date_jour(p->du);
  if (!du) return std::unexpected(du.error());
  auto au = lire_date_jour(p->au);
  if (!au) return std::unexpected(au.error());
  // Equal days pass and make a period of one day.
  if (*du && *au && std::chrono::sys_days(**au) < std::chrono::sys_days(**du))
    return std::unexpected(erreur_mail(code::requete_invalide, "La période finit avant de commencer."));
  r.du = *du;
  r.au = *au;
  r.decalage_minutes = std::clamp<std::int32_t>(p->decalageMinutes.value_or(0), -840, 840);
  return r;
}

Resultat<imap::Commande> commande_recherche(const std::optional<std::string>& texte, std::optional<Jour> du,
                                            std::optional<Jour> au) {
  imap::Commande c("UID SEARCH");
  bool critere = false;
  if (du) {
    c.atome("SINCE").atome(date_imap(*du));
    critere = true;
  }
  if (au) {
    // BEFORE leaves out its own day, so the last day is kept by naming the next: 2024-02-28 gives
    // BEFORE 2024-02-29. After 9999-12-31 the year would need five digits, so the bound is
    // dropped.
    Jour lendemain{std::chrono::sys_days(*au) + std::chrono::days(1)};
    if (lendemain.ok() && static_cast<int>(lendemain.year()) <= 9999) {
      c.atome("BEFORE").atome(date_imap(lendemain));
      critere = true;
    }
  }
  if (texte && !texte->empty()) {
    if (auto q = citer_imap(*texte); !q) return std::unexpected(q.error());
    c.atome("TEXT").citee(*texte);
    critere = true;
  }
  // The command needs at least one search key, so ALL stands in when no clause was added.
  if (!critere) c.atome("ALL");
  return c;
}

}  // namespace velto::mail
