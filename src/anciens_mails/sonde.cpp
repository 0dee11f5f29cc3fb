// The IMAP probe of an old mailbox: greeting, LOGIN, folders, counts, then the
// sizes and dates of the messages under the time budget, and the totals.
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "anciens_mails/mesure.hpp"
#include "commun/texte.hpp"
#include "commun/utf8.hpp"
#include "mail/imap/connexion_imap.hpp"
#include "mail/dossiers/dossiers.hpp"
#include "mail/erreurs_mail.hpp"

namespace velto::anciens_mails {

namespace imap = mail::imap;
using mail::erreur_mail;
namespace code = mail::code;

// ---- The deadline -----------------------------------------------------------

void EcheanceMesure::poser(std::optional<Instant> echeance) {
  // The mutex covers both this write and the test in depassee, so the deadline can be moved while
  // another thread reads it.
  std::lock_guard l(verrou_);
  echeance_ = echeance;
}

bool EcheanceMesure::depassee() const {
  std::lock_guard l(verrou_);
  // With no deadline set nothing expires; with one, reaching the exact instant already counts as
  // passed.
  return echeance_ && horloge_.monotone() >= *echeance_;
}

namespace {
// The failure has the input/output kind, so erreur_mesure_imap words it as a server that does not
// answer unless echec_commande first takes it as the end of the budget.
imap::Echec temps_ecoule() { return imap::Echec{imap::GenreEchec::EntreeSortie, std::string(TEXTE_TEMPS_ECOULE), true}; }
}  // namespace

// The deadline is tested before the read, not during it. A read that is already waiting ends by
// the session's own read delay, which is why regler_echeance shortens that delay as well.
imap::Resultat<std::size_t> FluxEcheance::lire(char* tampon, std::size_t n) {
  if (echeance_->depassee()) return std::unexpected(temps_ecoule());
  return flux_->lire(tampon, n);
}

imap::Resultat<std::size_t> FluxEcheance::lire_sans_attendre(char* tampon, std::size_t n) {
  if (echeance_->depassee()) return std::unexpected(temps_ecoule());
  return flux_->lire_sans_attendre(tampon, n);
}

// Sets the limit in two places: the shared deadline that FluxEcheance tests before each read, and
// the session's delay for a single read. Passing no deadline removes the first and puts the usual
// exchange delay back.
void regler_echeance(ControleConnexion& c, std::optional<Instant> echeance) {
  c.echeance->poser(echeance);
  auto delai = c.echanges;
  if (echeance) {
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(*echeance - c.echeance->horloge().monotone());
    // The read delay is the time left, held between one second and the usual exchange delay. With
    // 300 ms left, or a deadline already past, it becomes 1 s; with 5 s left and a usual delay of
    // 30 s, it becomes 5 s.
    if (reste < std::chrono::seconds(1))
      delai = std::chrono::seconds(1);
    else if (reste < delai)
      delai = reste;
  }
  if (c.session) c.session->poser_delai_lecture(delai);
}

void couper_connexion(ControleConnexion& c) {
  if (c.session) c.session->couper();
}

// ---- Error texts --------------------------------------------------------------

std::string erreur_injoignable(std::string_view hote) {
  return erreur_mail(code::reseau,
                     fmt::format("{} ne répond pas. Vérifiez votre connexion à Internet, puis réessayez.", hote));
}
std::string erreur_reponse_inattendue(std::string_view hote) {
  return erreur_mail(code::protocole, fmt::format("{} a répondu de façon inattendue. Réessayez plus tard.", hote));
}
std::string erreur_trop_de_connexions(std::string_view hote) {
  return erreur_mail(code::reseau, fmt::format("{} refuse pour l’instant : trop de logiciels de messagerie sont "
                                               "connectés en même temps à cette adresse.",
                                               hote));
}
std::string erreur_verification_impossible(std::string_view hote) {
  return erreur_mail(code::reseau, fmt::format("{} ne peut pas vérifier ce mot de passe pour l’instant. Réessayez "
                                               "dans quelques minutes.",
                                               hote));
}
std::string erreur_mot_de_passe_refuse(std::string_view hote) {
  return erreur_mail(code::identifiants_refuses, fmt::format("{} refuse ce mot de passe.", hote));
}
std::string erreur_mot_de_passe_application(std::string_view nom) {
  return erreur_mail(code::identifiants_refuses,
                     fmt::format("{} refuse votre mot de passe habituel : il demande un mot de passe d’application.",
                                 nom));
}
std::string erreur_certificat_invalide(std::string_view hote) {
  return erreur_mail(code::certificat_invalide,
                     fmt::format("Le certificat de {} n’est pas valable : VeltoSuite n’envoie pas votre mot de passe.",
                                 hote));
}
std::string erreur_adresse_privee() {
  return refus_requete("Ce serveur pointe vers une adresse privée : VeltoSuite ne s’y connecte pas.");
}
// Lost or silent connections are worded as an unreachable server, which invites a retry; any other
// kind means the server did answer, but not usefully.
std::string erreur_mesure_imap(std::string_view hote, const imap::Echec& e) {
  if (e.genre == imap::GenreEchec::EntreeSortie || e.genre == imap::GenreEchec::Fermee)
    return erreur_injoignable(hote);
  return erreur_reponse_inattendue(hote);
}

// ---- Small rules ----------------------------------------------------------------

bool a_attribut(const std::vector<std::string>& attributs, std::string_view nom) {
  // Both sides are lowered because IMAP attributes are case-insensitive: "\\NOSELECT" must match
  // "\\Noselect".
  auto n = minuscules_ascii(nom);
  return std::any_of(attributs.begin(), attributs.end(), [&](const std::string& a) { return minuscules_ascii(a) == n; });
}

bool est_delai_depasse(const imap::Echec& e) { return e.genre == imap::GenreEchec::EntreeSortie && e.delai; }

bool demande_mot_de_passe_application(std::string_view texte) {
  // The server's text may hold invalid UTF-8, so it is repaired before the search; upper-casing
  // then makes the match independent of case.
  auto t = majuscules_ascii(utf8_avec_remplacement(texte));
  for (std::string_view s : {"APPLICATION-SPECIFIC PASSWORD", "APP-SPECIFIC PASSWORD", "APPLICATION SPECIFIC PASSWORD",
                             "APP PASSWORD"})
    if (t.find(s) != std::string::npos) return true;
  return false;
}

namespace {

// IMAP folder names use a base64 alphabet whose last character is ',' instead of '/', since '/'
// often separates folder levels. There is no padding character, and -1 marks a character outside
// the alphabet.
int valeur_base64_modifie(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// The UTF-16 big-endian bytes of one shift sequence, appended as UTF-8.
bool decoder_sequence(std::string_view run, std::string& sortie) {
  std::string octets;
  std::uint32_t bits = 0;
  int n = 0;
  for (char c : run) {
    int v = valeur_base64_modifie(c);
    if (v < 0) return false;
    // Older bits may fall off the top of the 32-bit value without harm: at most 7 bits are pending
    // before a character adds 6, so only the low 13 are ever read. For "AOk" the values 0, 14, 36
    // give the bytes 00 E9, which is "é", with two zero bits left over.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    n += 6;
    if (n >= 8) {
      n -= 8;
      octets.push_back(static_cast<char>((bits >> n) & 0xFF));
    }
  }
  // Leftover bits must be zero, the bytes must form whole UTF-16 units, and a run too short to
  // yield a byte is refused, as for "&A-".
  if ((bits & ((1u << n) - 1)) != 0 || octets.size() % 2 != 0 || octets.empty()) return false;
  for (std::size_t i = 0; i < octets.size(); i += 2) {
    char32_t u = (static_cast<unsigned char>(octets[i]) << 8) | static_cast<unsigned char>(octets[i + 1]);
    // A high surrogate must be followed by a low one, and the pair makes one code point: D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 skips the second unit, and a
    // low surrogate met alone is refused.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= octets.size()) return false;
      char32_t b = (static_cast<unsigned char>(octets[i + 2]) << 8) | static_cast<unsigned char>(octets[i + 3]);
      if (b < 0xDC00 || b > 0xDFFF) return false;
      u = 0x10000 + ((u - 0xD800) << 10) + (b - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    ajouter_utf8(sortie, u);
  }
  return true;
}

}  // namespace

// Turns the name sent by the server into readable UTF-8, for display only; commands keep using the
// raw name. If one sequence is malformed or unterminated, the whole raw name comes back rather
// than a half-decoded one.
std::string decoder_nom_imap(std::string_view brut) {
  std::string sortie;
  for (std::size_t i = 0; i < brut.size(); ++i) {
    if (brut[i] != '&') {
      sortie.push_back(brut[i]);
      continue;
    }
    auto fin = brut.find('-', i + 1);
    if (fin == std::string_view::npos) return std::string(brut);
    // "&-" is the escape for a plain ampersand, so "A&-B" becomes "A&B".
    if (fin == i + 1) {
      sortie.push_back('&');
    } else if (!decoder_sequence(brut.substr(i + 1, fin - i - 1), sortie)) {
      return std::string(brut);
    }
    // The index lands on the closing '-', which the loop's own increment then skips.
    i = fin;
  }
  return sortie;
}

// Reads a date such as "17-Dec-2023 10:00:00 +0100" by its first two dashes and returns the
// month's age relative to annee and mois. A date that cannot be read yields no month, so it cannot
// become the oldest one.
MoisMessage mois_du_message(std::string_view date_interne, int annee, int mois) {
  static constexpr std::array<std::string_view, 12> noms = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  auto d = rogner_unicode(date_interne);
  std::string_view t(d);
  auto p1 = t.find('-');
  if (p1 == std::string_view::npos) return {};
  auto p2 = t.find('-', p1 + 1);
  auto nom_mois = majuscules_ascii(t.substr(p1 + 1, p2 == std::string_view::npos ? t.npos : p2 - p1 - 1));
  auto it = std::find(noms.begin(), noms.end(), nom_mois);
  if (it == noms.end() || p2 == std::string_view::npos) return {};
  auto reste = t.substr(p2 + 1);
  auto fin_partie = reste.find('-');
  auto troisieme = reste.substr(0, fin_partie);
  // Only the first four characters after the second dash are taken as the year; the time and zone
  // that follow are ignored.
  if (troisieme.size() < 4) return {};
  auto chiffres = troisieme.substr(0, 4);
  bool negatif = false;
  if (chiffres[0] == '+' || chiffres[0] == '-') {
    negatif = chiffres[0] == '-';
    chiffres.remove_prefix(1);
  }
  int a = 0;
  auto [fin, ec] = std::from_chars(chiffres.data(), chiffres.data() + chiffres.size(), a);
  if (ec != std::errc() || fin != chiffres.data() + chiffres.size() || chiffres.empty()) return {};
  if (negatif) a = -a;
  int m = static_cast<int>(it - noms.begin()) + 1;
  // Months are counted on one scale so that year ends need no special case: from December 2023 to
  // March 2024 is 24291 - 24288 = 3.
  long long indice = (static_cast<long long>(annee) * 12 + mois) - (static_cast<long long>(a) * 12 + m);
  // A date in the future falls in slot 0, and one older than the table falls in its last slot, so
  // the index always fits the counters.
  indice = std::clamp<long long>(indice, 0, MOIS_MESURES - 1);
  return {static_cast<std::size_t>(indice), std::pair{a, m}};
}

// Spreads the estimated bytes over the months in proportion to what was measured there. With
// counters 100 and 200 and an estimate of 100, the parts are 33 and 66, and the missing 1 goes to
// slot 0: 134 and 266.
void repartir_estimation(std::array<std::uint64_t, MOIS_MESURES>& compteurs, std::uint64_t estimation) {
  unsigned __int128 somme = 0;
  for (auto c : compteurs) somme += c;
  // With nothing measured there is no proportion to follow, and the division below would be by
  // zero, so the whole estimate goes to the most recent month.
  if (somme == 0) {
    compteurs[0] = compteurs[0] + estimation < compteurs[0] ? std::numeric_limits<std::uint64_t>::max()
                                                            : compteurs[0] + estimation;
    return;
  }
  std::uint64_t distribue = 0;
  for (auto& c : compteurs) {
    // The product of two 64-bit values needs 128 bits. The quotient fits in 64 again because c is
    // at most somme, so a part never exceeds the estimate. The sum was taken beforehand, so
    // counters already raised do not distort later parts.
    auto part = static_cast<std::uint64_t>(static_cast<unsigned __int128>(c) * estimation / somme);
    c = c + part < c ? std::numeric_limits<std::uint64_t>::max() : c + part;
    distribue += part;
  }
  // Each division rounds down, so distribue cannot exceed the estimate and this subtraction cannot
  // wrap.
  auto reste = estimation - distribue;
  compteurs[0] = compteurs[0] + reste < compteurs[0] ? std::numeric_limits<std::uint64_t>::max() : compteurs[0] + reste;
}

// ---- The probe ----------------------------------------------------------------

namespace {

// Sizes come from the server, so sums stop at the 64-bit maximum instead of wrapping to a small
// total.
std::uint64_t plus_sature(std::uint64_t a, std::uint64_t b) {
  return a + b < a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// One folder as it passes through the probe. brut is the undecoded name that commands must send
// back; compte tells whether the folder enters the totals; non_mesures is the number of messages
// whose size was not obtained, which totaux later estimates.
struct DossierSonde {
  std::string brut;
  std::vector<std::string> attributs;
  bool compte = true;
  std::uint64_t messages = 0;
  std::optional<std::uint64_t> octets;
  std::optional<std::string> raison;
  std::uint64_t non_mesures = 0;
};

// The state shared by the steps of one probe. exact drops to false once any figure is partial or
// estimated, budget_epuise makes the remaining folders skip their measure, and connexion_propre
// tells whether the session can still take a LOGOUT.
struct Sonde {
  imap::Session& s;
  ControleConnexion& controle;
  const ParametresSonde& p;
  const Horloge& horloge;
  std::vector<DossierSonde> dossiers;
  std::array<std::uint64_t, MOIS_MESURES> compteurs{};
  std::uint64_t octets_mesures = 0, messages_mesures = 0;
  std::optional<std::pair<int, int>> plus_ancien;
  bool exact = true, budget_epuise = false, connexion_propre = true;
  Instant echeance{};

  // Ends the probe on an error: the connection is cut first, then the text is handed back so that
  // a step can return it in one expression.
  std::string fin(std::string e) {
    couper_connexion(controle);
    return e;
  }
};

// LIST entries: attributes, delimiter, name.
std::optional<DossierSonde> entree_liste(const imap::Reponse& r) {
  // A LIST answer looks like (\\HasNoChildren) "/" "INBOX": the attributes must be a list and the
  // name must not be NIL. The delimiter is not used.
  if (r.valeurs.size() < 3 || r.valeurs[0].nature != imap::Valeur::Nature::Liste) return std::nullopt;
  DossierSonde d;
  for (const auto& a : r.valeurs[0].elements) {
    if (!a.est_chaine_ou_atome()) return std::nullopt;
    d.attributs.push_back(a.texte);
  }
  auto nom = r.valeurs[2].texte_ou_nil();
  if (!nom) return std::nullopt;
  d.brut = *nom;
  return d;
}

std::optional<std::string> accueil(Sonde& x) {
  auto r = x.s.lire_reponse();
  if (!r) {
    if (r.error().genre == imap::GenreEchec::Autre) return x.fin(erreur_reponse_inattendue(x.p.hote));
    return x.fin(erreur_mesure_imap(x.p.hote, r.error()));
  }
  // The greeting is rebuilt as one line so that its prefix can be tested; a tagged answer starts
  // with its tag and therefore cannot pass as "* OK".
  std::string ligne = r->genre == imap::Reponse::Genre::NonEtiquetee ? "* " : r->etiquette + " ";
  ligne += r->nom;
  if (!r->texte.empty()) ligne += " " + r->texte;
  ligne = majuscules_ascii(utf8_avec_remplacement(ligne));
  if (ligne.size() < 4) return x.fin(erreur_reponse_inattendue(x.p.hote));
  if (ligne.starts_with("* OK")) {
    // A server that announces LOGINDISABLED is left here, before the password is sent.
    if (ligne.find("LOGINDISABLED") != std::string::npos) return x.fin(erreur_reponse_inattendue(x.p.hote));
    return std::nullopt;
  }
  if (ligne.starts_with("* BYE")) return x.fin(erreur_injoignable(x.p.hote));
  return x.fin(erreur_reponse_inattendue(x.p.hote));
}

// Returns nothing on success, a RefusMesure when the server turns the password down, or an error
// text for other failures. On failure the connection is cut before the cause is sorted out.
std::optional<std::variant<RefusMesure, std::string>> connexion(Sonde& x, const MotDePasse& mdp) {
  imap::Commande login("LOGIN");
  login.citee(x.p.adresse).citee(mdp.vue());
  auto r = x.s.executer(login);
  // The pieces are wiped before the result is looked at, so this happens on success and failure
  // alike. OPENSSL_cleanse is used because the compiler may not drop it as it could a plain
  // memset.
  for (const auto& m : login.morceaux())  // the line held the password
    OPENSSL_cleanse(const_cast<char*>(m.texte.data()), m.texte.size());
  if (r) return std::nullopt;
  const auto& e = r.error();
  x.fin("");
  if (e.genre == imap::GenreEchec::No) {
    // The first match wins: a NO about too many connections says nothing about the password, and a
    // request for an application password must be told apart from an ordinary refusal. A NO that
    // fits none of the three is reported as a check that could not be made.
    if (mail::trop_de_connexions(e.texte)) return erreur_trop_de_connexions(x.p.hote);
    if (demande_mot_de_passe_application(e.texte)) return RefusMesure::MotDePasseApplication;
    if (mail::est_refus_identifiants(e.texte)) return RefusMesure::MotDePasseRefuse;
    return erreur_verification_impossible(x.p.hote);
  }
  if (e.genre == imap::GenreEchec::Autre && e.valeur_refusee)
    return refus_requete(PHRASE_MOT_DE_PASSE_INUTILISABLE);
  return erreur_mesure_imap(x.p.hote, e);
}

// Asks for special-use attributes when the server announces them, and falls back to a plain LIST
// if that form is refused. A refused CAPABILITY only means the plain form is used; a broken
// connection ends the probe.
std::optional<std::string> lister(Sonde& x) {
  bool special = false;
  auto cap = x.s.executer(imap::Commande("CAPABILITY"));
  if (cap) {
    for (const auto& rep : cap->non_etiquetees)
      if (rep.est("CAPABILITY"))
        for (const auto& v : rep.valeurs)
          if (v.nature == imap::Valeur::Nature::Atome && v.texte == "SPECIAL-USE") special = true;
  } else if (!imap::est_refus(cap.error())) {
    return x.fin(erreur_mesure_imap(x.p.hote, cap.error()));
  }
  std::optional<imap::Reponses> liste;
  if (special) {
    auto r = x.s.executer(imap::Commande("LIST").citee("").citee("*").atome("RETURN (SPECIAL-USE)"));
    if (r)
      liste = std::move(*r);
    else if (!imap::est_refus(r.error()))
      return x.fin(erreur_mesure_imap(x.p.hote, r.error()));
  }
  if (!liste) {
    auto r = x.s.executer(imap::Commande("LIST").citee("").citee("*"));
    if (!r) {
      if (imap::est_refus(r.error())) return x.fin(erreur_reponse_inattendue(x.p.hote));
      return x.fin(erreur_mesure_imap(x.p.hote, r.error()));
    }
    liste = std::move(*r);
  }
  for (const auto& rep : liste->non_etiquetees) {
    if (!rep.est("LIST")) continue;
    auto d = entree_liste(rep);
    if (!d) return x.fin(erreur_reponse_inattendue(x.p.hote));
    // These names cannot be opened as mailboxes, so they are neither counted nor reported.
    if (a_attribut(d->attributs, "\\Noselect") || a_attribut(d->attributs, "\\NonExistent")) continue;
    x.dossiers.push_back(std::move(*d));
  }
  // Folders past the limit are dropped, so the totals can no longer be called exact.
  if (x.dossiers.size() > DOSSIERS_MAX_MESURE) {
    x.dossiers.resize(DOSSIERS_MAX_MESURE);
    x.exact = false;
  }
  // Gmail's \\All folder already holds the messages of its labels, but not spam or trash. When it
  // is listed, the other folders stay in the report without entering the totals; when it is not,
  // every folder is counted.
  if (x.p.gmail && std::any_of(x.dossiers.begin(), x.dossiers.end(),
                               [](const DossierSonde& d) { return a_attribut(d.attributs, "\\All"); }))
    for (auto& d : x.dossiers)
      if (!a_attribut(d.attributs, "\\All") && !a_attribut(d.attributs, "\\Junk") &&
          !a_attribut(d.attributs, "\\Trash")) {
        d.compte = false;
        d.raison = "doublon-gmail";
      }
  return std::nullopt;
}

// Used when even the number of messages is unknown: the folder leaves the totals entirely, unlike
// one that fails in echec_commande, whose unmeasured messages are still estimated.
void marquer_illisible(Sonde& x, DossierSonde& d) {
  d.compte = false;
  d.raison = "illisible";
  d.messages = 0;
  x.exact = false;
}

std::optional<std::uint64_t> compte_status(const imap::Reponses& r, std::string_view brut) {
  std::vector<const imap::Reponse*> status;
  for (const auto& rep : r.non_etiquetees)
    if (rep.est("STATUS")) status.push_back(&rep);
  const imap::Reponse* choisie = nullptr;
  // A single STATUS answer is accepted whatever name it carries, since the server may spell the
  // name differently; with several, the name must match exactly.
  if (status.size() == 1)
    choisie = status[0];
  else
    for (auto* rep : status)
      if (!rep->valeurs.empty() && rep->valeurs[0].texte_ou_nil() == std::string(brut)) {
        choisie = rep;
        break;
      }
  if (!choisie || choisie->valeurs.size() < 2 || choisie->valeurs[1].nature != imap::Valeur::Nature::Liste)
    return std::nullopt;
  const auto& l = choisie->valeurs[1].elements;
  // The list alternates names and values, as in (MESSAGES 231), hence the step of two and the
  // check that a value follows.
  for (std::size_t i = 0; i + 1 < l.size(); i += 2)
    if (l[i].est_atome("MESSAGES")) return l[i + 1].nombre64();
  return std::nullopt;
}

std::optional<std::string> compter(Sonde& x) {
  for (auto& d : x.dossiers) {
    if (!d.compte) continue;
    // A name that cannot be quoted in a command is marked unreadable without asking the server.
    if (!mail::citer_imap(d.brut)) {
      marquer_illisible(x, d);
      continue;
    }
    auto r = x.s.executer(imap::Commande("STATUS").nom_dossier(d.brut).atome("(MESSAGES)"));
    if (!r) {
      if (imap::est_refus(r.error())) {
        marquer_illisible(x, d);
        continue;
      }
      return x.fin(erreur_mesure_imap(x.p.hote, r.error()));
    }
    auto n = compte_status(*r, d.brut);
    if (!n) {
      marquer_illisible(x, d);
      continue;
    }
    d.messages = *n;
    // An empty folder gets its size here because the measuring loop skips it; otherwise it would
    // be reported with no known size.
    if (*n == 0) d.octets = 0;
  }
  return std::nullopt;
}

bool echeance_atteinte(const Sonde& x) { return x.horloge.monotone() >= x.echeance; }

// Rules shared by EXAMINE and FETCH failures; an error text ends the probe.
std::optional<std::string> echec_commande(Sonde& x, DossierSonde& d, const imap::Echec& e, std::uint64_t restants) {
  // The server refused this one folder but the session still works, so the probe goes on. The
  // folder stays in the totals and its remaining messages are estimated.
  if (imap::est_refus(e)) {
    d.raison = "illisible";
    d.non_mesures = restants;
    return std::nullopt;
  }
  // A timeout counts as the end of the budget only once the deadline has passed; an earlier one is
  // an ordinary network failure. The answer to the interrupted command may still arrive, so the
  // connection can take no further command.
  if (est_delai_depasse(e) && echeance_atteinte(x)) {
    x.budget_epuise = true;
    x.connexion_propre = false;
    d.non_mesures = restants;
    return std::nullopt;
  }
  if (e.genre == imap::GenreEchec::Autre) return x.fin(erreur_reponse_inattendue(x.p.hote));
  return x.fin(erreur_mesure_imap(x.p.hote, e));
}

// One FETCH answer's size and date; false when it does not parse.
bool noter_fetch(Sonde& x, const imap::Reponse& rep, std::uint64_t& somme) {
  if (rep.valeurs.empty() || rep.valeurs[0].nature != imap::Valeur::Nature::Liste) return false;
  const auto& l = rep.valeurs[0].elements;
  std::optional<std::uint64_t> taille;
  std::optional<std::string> date;
  for (std::size_t i = 0; i + 1 < l.size(); i += 2) {
    if (l[i].est_atome("RFC822.SIZE")) {
      taille = l[i + 1].nombre64();
      if (!taille) return false;
    } else if (l[i].est_atome("INTERNALDATE")) {
      date = l[i + 1].texte_ou_nil();
    }
  }
  // A server may send FETCH answers nobody asked for, such as a flag change; without a size they
  // are skipped and not treated as errors.
  if (!taille) return true;
  somme = plus_sature(somme, *taille);
  x.octets_mesures = plus_sature(x.octets_mesures, *taille);
  x.messages_mesures += 1;
  auto m = mois_du_message(date.value_or(""), x.p.annee, x.p.mois);
  x.compteurs[m.indice] = plus_sature(x.compteurs[m.indice], *taille);
  // Pairs compare by year and then by month, so (2019, 12) comes before (2020, 1).
  if (m.mois && (!x.plus_ancien || *m.mois < *x.plus_ancien)) x.plus_ancien = m.mois;
  return true;
}

std::optional<std::string> mesurer_dossier(Sonde& x, DossierSonde& d) {
  // Once the budget is spent, each remaining folder passes through here without a command, and all
  // its messages are left to the estimate.
  if (x.budget_epuise || echeance_atteinte(x)) {
    d.non_mesures = d.messages;
    x.budget_epuise = true;
    return std::nullopt;
  }
  regler_echeance(x.controle, x.echeance);
  auto ex = x.s.executer(imap::Commande("EXAMINE").nom_dossier(d.brut));
  if (!ex) return echec_commande(x, d, ex.error(), d.messages);
  std::optional<std::uint64_t> existe;
  for (const auto& rep : ex->non_etiquetees)
    if (rep.est("EXISTS") && rep.numero) existe = *rep.numero;
  // The count from EXAMINE replaces the one from STATUS, since the folder may have changed in
  // between and the FETCH ranges must match what is open now.
  d.messages = existe.value_or(0);
  // Stops before a FETCH, because 1:0 would not describe an empty folder.
  if (d.messages == 0) {
    d.octets = 0;
    return std::nullopt;
  }
  std::uint64_t somme = 0;
  for (std::uint64_t debut = 1;;) {
    if (echeance_atteinte(x)) {
      d.non_mesures = d.messages - debut + 1;
      x.budget_epuise = true;
      return std::nullopt;
    }
    // Batches are contiguous and end at the last message: with a batch size of 500, 1200 messages
    // would give 1:500, 501:1000 and 1001:1200.
    auto fin = std::min<std::uint64_t>(d.messages, debut + MESSAGES_PAR_FETCH - 1);
    // Set again before each batch so that the read delay shrinks with the time left.
    regler_echeance(x.controle, x.echeance);
    auto r = x.s.executer(imap::Commande("FETCH").atome(fmt::format("{}:{}", debut, fin)).atome("(RFC822.SIZE INTERNALDATE)"));
    // The whole failed batch counts as unmeasured, since none of its answers was added to the
    // sums.
    if (!r) return echec_commande(x, d, r.error(), d.messages - debut + 1);
    for (const auto& rep : r->non_etiquetees)
      if (rep.est("FETCH") && !noter_fetch(x, rep, somme)) return x.fin(erreur_reponse_inattendue(x.p.hote));
    if (fin >= d.messages) break;
    debut = fin + 1;
  }
  d.octets = somme;
  return std::nullopt;
}

MesureBoite totaux(Sonde& x) {
  // The average of the measured messages stands for the others; the default serves when nothing
  // was measured, which also avoids a division by zero.
  auto moyenne = x.messages_mesures ? x.octets_mesures / x.messages_mesures : TAILLE_MOYENNE_PAR_DEFAUT;
  std::uint64_t estimation = 0;
  bool illisible = false;
  for (const auto& d : x.dossiers) {
    if (d.raison == "illisible") illisible = true;
    if (!d.compte) continue;
    // For example, an average of 50000 bytes and 300 unmeasured messages add 15000000 bytes. The
    // 128-bit product is capped before it returns to 64 bits.
    unsigned __int128 produit = static_cast<unsigned __int128>(moyenne) * d.non_mesures;
    auto part = produit > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                      : static_cast<std::uint64_t>(produit);
    estimation = plus_sature(estimation, part);
  }
  if (estimation != 0 || illisible) x.exact = false;
  MesureBoite m;
  for (const auto& d : x.dossiers)
    if (d.compte) m.messages += d.messages;
  m.octets = plus_sature(x.octets_mesures, estimation);
  // Must come before the trimming below, because it can fill slots and always ends by adding to
  // slot 0.
  if (estimation != 0) repartir_estimation(x.compteurs, estimation);
  // Trailing empty months are cut, so the list ends at the oldest month with bytes and is empty
  // when there are none.
  std::size_t n = MOIS_MESURES;
  while (n > 0 && x.compteurs[n - 1] == 0) --n;
  m.octetsParMois.assign(x.compteurs.begin(), x.compteurs.begin() + static_cast<std::ptrdiff_t>(n));
  if (x.plus_ancien) m.plusAncien = fmt::format("{:04}-{:02}", x.plus_ancien->first, x.plus_ancien->second);
  m.exact = x.exact;
  for (const auto& d : x.dossiers) {
    // A folder cut short keeps its count but no size.
    auto octets = d.non_mesures == 0 && d.raison != "illisible" ? d.octets : std::nullopt;
    // A folder left out of the totals is listed without a size, and raison tells why.
    m.dossiers.push_back({decoder_nom_imap(d.brut), d.messages, d.compte ? octets : std::nullopt, d.compte, d.raison});
  }
  return m;
}

}  // namespace

// Runs the steps in the order IMAP requires, each one ending the probe with its own error. Running
// out of time is not an error: the result is then a partial measure completed by an estimate.
IssueSonde sonder_ancienne_boite(imap::Session& session, ControleConnexion& controle, const ParametresSonde& p,
                                 const MotDePasse& mot_de_passe) {
  // The values are matched to the fields of Sonde by position, so a field added or moved there
  // must be mirrored here.
  Sonde x{session, controle, p, controle.echeance->horloge(), {}, {}, 0, 0, {}, true, false, true, {}};
  if (auto e = accueil(x)) return *e;
  if (auto e = connexion(x, mot_de_passe)) {
    if (auto* refus = std::get_if<RefusMesure>(&*e)) return *refus;
    return std::get<std::string>(*e);
  }
  if (auto e = lister(x)) return *e;
  if (auto e = compter(x)) return *e;
  // The budget starts only now, so login, listing and counting do not use it up.
  x.echeance = x.horloge.monotone() + p.budget;
  for (auto& d : x.dossiers) {
    if (!d.compte || d.messages == 0) continue;
    if (auto e = mesurer_dossier(x, d)) return *e;
  }
  auto mesure = totaux(x);
  if (x.connexion_propre) {
    // LOGOUT gets a deadline of its own: the budget's may have passed, and every read would then
    // fail at once. Its result is ignored because the measure is already complete.
    regler_echeance(controle, x.horloge.monotone() + DELAI_LOGOUT);
    (void)session.executer(imap::Commande("LOGOUT"));
  } else {
    couper_connexion(controle);
  }
  return mesure;
}

}  // namespace velto::anciens_mails
