/*
 * Turns IMAP replies into folder lists with counters, and runs the create, delete and rename
 * sequences on a session taken from the reserve. A listing goes from one combined LIST and STATUS
 * request to a plain LIST, then counts folder by folder wherever a counter is still missing. A
 * refusal by the server usually leads to the next method or to zero counters, while a broken
 * exchange ends the work. The command bodies check names before taking a session, and afterwards
 * either give it back or close it, so a session in an uncertain state is not reused. The account
 * listing can also answer from a cached copy when the network fails.
 */
#include "mail/dossiers/dossiers.hpp"

#include <glib.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "commun/texte.hpp"
#include "mail/crochets_copie.hpp"
#include "commun/utf8.hpp"
#include "mail/dossiers/deplacement.hpp"
#include "mail/erreurs_mail.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::mail {

namespace {

struct Compteurs {
  std::uint32_t total = 0, unseen = 0;
};

// "* STATUS name (MESSAGES n UNSEEN m)" with both numbers, else nothing.
std::optional<std::pair<std::string, Compteurs>> lire_status(const imap::Reponse& r) {
  if (r.genre != imap::Reponse::Genre::NonEtiquetee || !r.est("STATUS") || r.valeurs.size() < 2) return std::nullopt;
  auto nom = r.valeurs[0].texte_ou_nil();
  if (!nom || r.valeurs[0].nature == imap::Valeur::Nature::Nil) return std::nullopt;
  const auto& l = r.valeurs[1];
  if (l.nature != imap::Valeur::Nature::Liste) return std::nullopt;
  std::optional<std::uint32_t> messages, non_lus;
  // Items come as name and number pairs in whatever order the server chose, and unknown names are
  // passed over: (MESSAGES 12 UIDNEXT 40 UNSEEN 3) gives total 12 and unseen 3. A last name
  // without a value is ignored.
  for (std::size_t i = 0; i + 1 < l.elements.size(); i += 2) {
    if (l.elements[i].est_atome("MESSAGES")) messages = l.elements[i + 1].nombre();
    if (l.elements[i].est_atome("UNSEEN")) non_lus = l.elements[i + 1].nombre();
  }
  if (!messages || !non_lus) return std::nullopt;
  return std::make_pair(std::move(*nom), Compteurs{*messages, *non_lus});
}

// "* LIST (attributes) delimiter name"; nothing when it does not read.
std::optional<MailFolderDto> lire_list(const imap::Reponse& r) {
  if (r.valeurs.size() < 3 || r.valeurs[0].nature != imap::Valeur::Nature::Liste) return std::nullopt;
  MailFolderDto d;
  for (const auto& a : r.valeurs[0].elements) {
    // One attribute of another kind makes the whole line unreadable, which sends lister_dossiers
    // to its plain LIST.
    if (a.nature != imap::Valeur::Nature::Atome) return std::nullopt;
    d.attributes.push_back(a.texte);
  }
  const auto& delim = r.valeurs[1];
  // A NIL delimiter means a flat name space; the field then keeps its default.
  if (delim.nature == imap::Valeur::Nature::Chaine)
    d.delimiter = delim.texte;
  else if (delim.nature != imap::Valeur::Nature::Nil)
    return std::nullopt;
  const auto& nom = r.valeurs[2];
  if (!nom.est_chaine_ou_atome()) return std::nullopt;
  d.path = nom.texte;
  d.selectable = true;
  // \NonExistent (extended LIST) implies \Noselect.
  for (const auto& a : d.attributes)
    if (egal_sans_casse_ascii(a, "\\Noselect") || egal_sans_casse_ascii(a, "\\NonExistent")) d.selectable = false;
  return d;
}

// Keeps order and duplicates; a caller that counts must remove the duplicates itself.
std::vector<std::uint32_t> numeros_search(const std::vector<imap::Reponse>& rs) {
  std::vector<std::uint32_t> n;
  for (const auto& r : rs)
    if (r.genre == imap::Reponse::Genre::NonEtiquetee && r.est("SEARCH"))
      for (const auto& v : r.valeurs)
        if (auto x = v.nombre()) n.push_back(*x);
  return n;
}

// Counters of one folder with STATUS, or EXAMINE and SEARCH UNSEEN.
ResultatMail<Compteurs> compter(imap::Session& s, const std::string& nom) {
  // Names the step in the error text, whichever of the three commands breaks.
  const char* etape = "la lecture des compteurs";
  imap::Commande status("STATUS");
  status.nom_dossier(nom).atome("(MESSAGES UNSEEN)");
  if (status.refus()) return Compteurs{};  // a name that cannot be quoted
  auto st = s.executer(status);
  if (st) {
    std::vector<Compteurs> entrees;
    for (const auto& r : st->non_etiquetees)
      if (auto e = lire_status(r)) entrees.push_back(e->second);
    // Only a single readable STATUS line is trusted to be the answer. None or several leads to
    // EXAMINE, as does a refusal of STATUS.
    if (entrees.size() == 1) return entrees[0];
  } else if (!imap::est_refus(st.error())) {
    return std::unexpected(erreur_imap(st.error(), etape));
  }
  // EXAMINE opens the folder read-only, so counting does not change its messages, but it does
  // replace the folder selected on this session.
  auto ex = s.executer(imap::Commande("EXAMINE").nom_dossier(nom));
  if (!ex) {
    // A folder the server refuses to open counts as zero, so that it does not make the whole
    // listing fail.
    if (imap::est_refus(ex.error())) return Compteurs{};
    return std::unexpected(erreur_imap(ex.error(), etape));
  }
  Compteurs c;
  for (const auto& r : ex->non_etiquetees)
    if (r.est("EXISTS") && r.numero) c.total = *r.numero;
  auto se = s.executer(imap::Commande("SEARCH UNSEEN"));
  if (!se) {
    // The total from EXAMINE is kept and unseen stays 0.
    if (imap::est_refus(se.error())) return c;
    return std::unexpected(erreur_imap(se.error(), etape));
  }
  auto n = numeros_search(se->non_etiquetees);
  // The set removes numbers the server repeated: 4 7 4 counts as two unseen messages.
  c.unseen = static_cast<std::uint32_t>(std::set<std::uint32_t>(n.begin(), n.end()).size());
  return c;
}

// Ends a held session by the subscription rule: kept after a refusal, closed
// after a breakage.
void finir_apres_abonnement(PoigneeSession p, const imap::Resultat<void>& r) {
  // A refusal is a complete answer, so the connection is still in step and can serve again.
  if (r || imap::est_refus(r.error()))
    rendre_session(std::move(p));
  else
    fermer_session(std::move(p));
}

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
  // The limit is in bytes, not characters: 256 letters "é" fill it.
  if (nom.empty() || nom.size() > 512) return std::unexpected(erreur_mail(code::requete_invalide, phrase_nom_invalide));
  for (std::size_t i = 0; i < nom.size();) {
    auto pas = pas_utf8(nom, i);
    if (pas.valeur && est_controle(*pas.valeur))
      return std::unexpected(
          erreur_mail(code::requete_invalide, "Un nom de dossier ne peut pas contenir de caractère invisible."));
    i += pas.longueur;
  }
  // These two are the wildcards of LIST, so a folder bearing them could not be asked for by its
  // exact name.
  if (nom.find_first_of("*%") != std::string_view::npos)
    return std::unexpected(erreur_mail(code::requete_invalide,
                                       "Les caractères « * » et « % » ne peuvent pas servir dans un nom de dossier."));
  // INBOX is case-insensitive in IMAP, so "Inbox" is refused too. Only the whole name is compared:
  // "INBOX/Projets" passes.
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
        // A plain char may be signed, and bytes from 0x80 up would then be negative and pass the
        // ASCII test.
        const auto o = static_cast<unsigned char>(c);
        return o != 0 && o < 0x80 && c != 'I';
      }))
    return minuscules_ascii(nom);
  // g_utf8_strdown needs valid UTF-8, so bad bytes are replaced first. It returns a new buffer,
  // which is copied and then freed.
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
  // Lowercasing came first, so the table needs only small letters: "Été" becomes "été", then
  // "ete". An accent written as a separate combining character is not folded.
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
    // Other bytes are copied one by one. This keeps longer characters whole, since C3 can only be
    // a first byte in valid UTF-8.
    if (!plie) r.push_back(bas[i++]);
  }
  return r;
}

std::string date_imap(std::chrono::year_month_day jour) {
  static const char* const mois[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // IMAP wants English month names whatever the locale, hence the table. The month must be 1 to
  // 12, as it indexes the table directly; the day is not padded and the year has at least four
  // digits.
  return fmt::format("{}-{}-{:04}", static_cast<unsigned>(jour.day()), mois[static_cast<unsigned>(jour.month()) - 1],
                     static_cast<int>(jour.year()));
}

std::int64_t instant_ms() {
  using namespace std::chrono;
  auto ns = system_clock::now().time_since_epoch();
  if (ns.count() < 0) return 0;
  auto ms = duration_cast<milliseconds>(ns).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : ms;
}

ResultatMail<void> selectionner_dossier(imap::Session& s, std::string_view dossier) {
  auto r = s.executer(imap::Commande("SELECT").nom_dossier(dossier));
  if (r) return {};
  // Only NO is read as a missing folder, with the server's own text appended; BAD and connection
  // failures keep their general error.
  if (r.error().genre == imap::GenreEchec::No)
    return std::unexpected(erreur_mail(
        code::dossier_introuvable, fmt::format("Le dossier « {} » n’existe pas sur le serveur. {}", dossier, r.error().texte)));
  return std::unexpected(erreur_imap(r.error(), "l’ouverture du dossier"));
}

ResultatMail<PoigneeSession> session_sur_dossier(std::string_view utilisateur, std::string_view dossier) {
  // Checked first so that a name that cannot be sent does not cost a connection.
  if (auto q = citer_imap(dossier); !q) return std::unexpected(q.error());
  auto poignee = obtenir_session(utilisateur);
  if (!poignee) return std::unexpected(poignee.error());
  if (auto sel = selectionner_dossier(*poignee->session, dossier); !sel) {
    // The caller receives either a session with the folder open or none at all, so the session is
    // disposed of here.
    fermer_session(std::move(*poignee));
    return std::unexpected(sel.error());
  }
  return poignee;
}

namespace {
// Shared form of the commands that take one folder name and whose untagged replies are of no use.
// The raw failure is returned so that callers can tell a refusal from a breakage.
imap::Resultat<void> simple(imap::Session& s, std::string_view verbe, std::string_view nom) {
  auto r = s.executer(imap::Commande(verbe).nom_dossier(nom));
  if (!r) return std::unexpected(r.error());
  return {};
}
}  // namespace

imap::Resultat<void> abonner_dossier(imap::Session& s, std::string_view nom) { return simple(s, "SUBSCRIBE", nom); }
imap::Resultat<void> desabonner_dossier(imap::Session& s, std::string_view nom) { return simple(s, "UNSUBSCRIBE", nom); }
imap::Resultat<void> supprimer_dossier_imap(imap::Session& s, std::string_view nom) { return simple(s, "DELETE", nom); }

imap::Resultat<std::vector<MailFolderDto>> lister_dossiers_simple(imap::Session& s) {
  // The pattern "*" also crosses hierarchy delimiters, so one command returns folders of every
  // depth.
  auto r = s.executer(imap::Commande("LIST").chaine("").chaine("*"));
  if (!r) return std::unexpected(r.error());
  std::vector<MailFolderDto> ds;
  for (const auto& x : r->non_etiquetees) {
    if (x.genre != imap::Reponse::Genre::NonEtiquetee || !x.est("LIST")) continue;
    auto d = lire_list(x);
    // One unreadable line fails the whole list, rather than letting a folder vanish from it
    // silently.
    if (!d) return std::unexpected(imap::Echec{imap::GenreEchec::Autre, "réponse LIST illisible"});
    ds.push_back(std::move(*d));
  }
  return ds;
}

ResultatMail<std::vector<MailFolderDto>> lister_dossiers(imap::Session& s) {
  std::vector<MailFolderDto> dossiers;
  std::map<std::string, Compteurs> statuts;
  // Stays true when the combined command is refused, which is how a server without that extension
  // reaches the plain LIST.
  bool repli = true;
  // Asks for names and counters in one exchange, instead of one STATUS per folder.
  auto r = s.executer(imap::Commande("LIST").chaine("").chaine("*").atome("RETURN (STATUS (MESSAGES UNSEEN))"));
  if (r) {
    bool lisible = true;
    for (const auto& x : r->non_etiquetees) {
      if (x.genre != imap::Reponse::Genre::NonEtiquetee) continue;
      if (x.est("LIST")) {
        auto d = lire_list(x);
        if (!d) {
          lisible = false;
          break;
        }
        dossiers.push_back(std::move(*d));
      } else if (x.est("STATUS")) {
        // An unreadable STATUS line is dropped, and its folder is counted separately below. If a
        // name comes twice, the last line wins.
        if (auto e = lire_status(x)) statuts[e->first] = e->second;
      }
    }
    // An empty list is also retried, since a successful reply without any folder says nothing
    // useful.
    repli = !lisible || dossiers.empty();
  } else if (!imap::est_refus(r.error())) {
    return std::unexpected(erreur_imap(r.error(), "la liste des dossiers"));
  }
  if (repli) {
    // Counters from the abandoned reply must not be mixed with the new list; the partly filled
    // folder list is replaced as well.
    statuts.clear();
    auto simple = lister_dossiers_simple(s);
    if (!simple) return std::unexpected(erreur_imap(simple.error(), "la liste des dossiers"));
    dossiers = std::move(*simple);
  }
  for (auto& d : dossiers) {
    // Such a folder cannot be opened and holds no messages to count, so no command is spent on it.
    if (!d.selectable) {
      d.total = d.unseen = 0;
      continue;
    }
    // The match is on the exact name. If LIST says "INBOX" and STATUS says "Inbox", the lookup
    // misses and compter asks again.
    if (auto it = statuts.find(d.path); it != statuts.end()) {
      d.total = it->second.total;
      d.unseen = it->second.unseen;
      continue;
    }
    auto c = compter(s, d.path);
    // Refusals already came back as zeros, so an error here is a breakage and the remaining
    // folders could not be read either.
    if (!c) return std::unexpected(c.error());
    d.total = c->total;
    d.unseen = c->unseen;
  }
  return dossiers;
}

ResultatMail<std::vector<MailFolderDto>> lister_dossiers_compte(std::string_view utilisateur) {
  auto p = obtenir_session(utilisateur);
  if (!p) return std::unexpected(p.error());
  auto r = lister_dossiers(*p->session);
  if (r)
    rendre_session(std::move(*p));
  else
    fermer_session(std::move(*p));
  return r;
}

ResultatMail<std::vector<MailFolderDto>> corps_lister_dossiers(std::string_view utilisateur) {
  auto& c = crochets_cache_mail();
  // For a server marked silent the copy is served without a network attempt. If there is no copy,
  // the server is tried all the same.
  if (c.serveur_muet(utilisateur))
    if (auto copie = c.liste_dossiers_copiee(utilisateur)) return std::move(*copie);
  // Taken before the server is read, so the number handed to dossiers_lus belongs to the state in
  // which the reading began. Taking it afterwards would hide a change made in between.
  const std::uint64_t generation = c.generation();
  auto r = lister_dossiers_compte(utilisateur);
  if (!r) {
    // Only a network error marks the server silent and falls back on the copy. Other errors, such
    // as a refused login, reach the caller.
    if (a_le_code(r.error(), code::reseau)) {
      c.marquer_serveur_muet(utilisateur);
      if (auto copie = c.liste_dossiers_copiee(utilisateur)) return std::move(*copie);
    }
    return r;
  }
  c.dossiers_lus(utilisateur, *r, generation);
  return r;
}

ResultatMail<void> corps_creer_dossier(std::string_view utilisateur, std::string_view dossier) {
  if (auto v = verifier_nom_dossier(dossier); !v) return v;
  auto p = obtenir_session(utilisateur);
  if (!p) return std::unexpected(p.error());
  auto r = p->session->executer(imap::Commande("CREATE").nom_dossier(dossier));
  if (!r) {
    fermer_session(std::move(*p));
    return std::unexpected(refus_du_serveur(r.error(), "la création du dossier"));
  }
  // The folder exists from here on, so a failed subscription changes only what becomes of the
  // session, not the result.
  auto a = abonner_dossier(*p->session, dossier);
  finir_apres_abonnement(std::move(*p), a);
  return {};
}

ResultatMail<void> corps_supprimer_dossier(std::string_view utilisateur, std::string_view dossier,
                                           const std::optional<std::string>& corbeille) {
  if (auto v = verifier_nom_dossier(dossier); !v) return v;
  // An exact comparison of names, made before any connection.
  if (corbeille && *corbeille == dossier)
    return std::unexpected(erreur_mail(code::requete_invalide, "La corbeille ne se supprime pas."));
  auto p = obtenir_session(utilisateur);
  if (!p) return std::unexpected(p.error());
  auto& s = *p->session;
  // Closes the session and wraps the error text. The handle is moved away, so `s` must not be used
  // after this call; each use returns at once.
  auto echec = [&](std::string texte) -> ResultatMail<void> {
    fermer_session(std::move(*p));
    return std::unexpected(std::move(texte));
  };
  // UID SEARCH and the move both act on the selected folder, so it has to be opened first.
  if (auto sel = selectionner_dossier(s, dossier); !sel) return echec(sel.error());
  auto chercher = [&]() -> ResultatMail<std::vector<std::uint32_t>> {
    auto r = s.executer(imap::Commande("UID SEARCH ALL"));
    if (!r) return std::unexpected(erreur_imap(r.error(), "la lecture du dossier"));
    return numeros_search(r->non_etiquetees);
  };
  auto uids = chercher();
  if (!uids) return echec(uids.error());
  if (!uids->empty()) {
    if (!corbeille)
      return echec(erreur_mail(code::requete_invalide,
                               "Ce dossier contient des messages et la boîte n’a pas de corbeille : videz-le d’abord."));
    if (auto d = deplacer_messages(s, *uids, *corbeille); !d) return echec(d.error());
    // DELETE would destroy whatever is still inside, so the folder is read again: a message may
    // have arrived during the move. The command then stops and leaves the folder in place.
    auto restent = chercher();
    if (!restent) return echec(restent.error());
    if (!restent->empty())
      return echec(erreur_mail(code::protocole,
                               "Un message vient d’arriver dans ce dossier : il n’a pas été supprimé. Réessayez."));
  }
  // Leaves the selected state, so that DELETE does not target the folder this session has open.
  if (auto c = s.executer(imap::Commande("CLOSE")); !c) return echec(erreur_imap(c.error(), "la fermeture du dossier"));
  if (auto d = supprimer_dossier_imap(s, dossier); !d) return echec(refus_du_serveur(d.error(), "la suppression du dossier"));
  // Subscriptions are stored apart from folders, and DELETE leaves the name in that list.
  auto u = desabonner_dossier(s, dossier);
  finir_apres_abonnement(std::move(*p), u);
  return {};
}

ResultatMail<void> corps_renommer_dossier(std::string_view utilisateur, std::string_view dossier,
                                          std::string_view cible) {
  if (auto v = verifier_nom_dossier(dossier); !v) return v;
  // Both names follow the same rules, so INBOX can be neither the source nor the target.
  if (auto v = verifier_nom_dossier(cible); !v) return v;
  auto p = obtenir_session(utilisateur);
  if (!p) return std::unexpected(p.error());
  auto& s = *p->session;
  auto r = s.executer(imap::Commande("RENAME").nom_dossier(dossier).nom_dossier(cible));
  if (!r) {
    fermer_session(std::move(*p));
    return std::unexpected(refus_du_serveur(r.error(), "le changement de nom"));
  }
  // RENAME does not carry the subscription over, so the old name is removed and the new one added.
  auto u = desabonner_dossier(s, dossier);
  // A refusal here is ignored and the new name is still subscribed. After a breakage nothing more
  // can be sent, but the rename has succeeded, so success is returned.
  if (!u && !imap::est_refus(u.error())) {
    fermer_session(std::move(*p));
    return {};
  }
  auto a = abonner_dossier(s, cible);
  finir_apres_abonnement(std::move(*p), a);
  return {};
}

}  // namespace velto::mail
