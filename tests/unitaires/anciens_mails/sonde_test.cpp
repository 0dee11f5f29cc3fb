// The IMAP probe against an in-memory server: greetings and LOGIN answers,
// folders and the Gmail rule, FETCH ranges and totals, the time budget.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>

#include "anciens_mails/mesure.hpp"

namespace velto::anciens_mails {
namespace {

namespace imap = mail::imap;
using std::chrono::seconds;

// Appears in the error texts alone. The session talks to the in-memory server, so this name is not
// looked up.
const std::string HOTE_SONDE = "imap.exemple.fr";

struct Message {
  std::uint64_t taille;
  std::string date;  // INTERNALDATE
};

struct Dossier {
  std::string nom;  // raw, as LIST gives it
  std::string attributs;
  std::vector<Message> messages;
  // When true, LIST still shows the folder but STATUS answers NO for it.
  bool status_refuse = false;
};

// A server that answers each command line at once from its folders.
class Serveur final : public imap::Flux {
 public:
  std::string accueil = "* OK pret\r\n";
  std::string reponse_login = "OK connecte";
  std::string capacites = "IMAP4rev1";
  std::vector<Dossier> dossiers;
  // Kept in the order sent, so a test can check the exact sequence as well as the absence of a
  // command.
  std::vector<std::string> commandes;  // without their tags
  // Called with each command before it is answered; false: no answer at all.
  std::function<bool(std::string_view)> avant = [](std::string_view) { return true; };
  // Called once all the bytes sent so far were read.
  std::function<void()> apres_reponse = [] {};

  // The greeting is queued at the first read, which lets a test change accueil after the session
  // is built. With nothing queued the read fails at once instead of blocking the test.
  imap::Resultat<std::size_t> lire(char* t, std::size_t n) override {
    if (!accueil_envoye_) {
      a_lire_ += accueil;
      accueil_envoye_ = true;
    }
    if (a_lire_.empty())
      return std::unexpected(imap::Echec{imap::GenreEchec::EntreeSortie, "Resource temporarily unavailable", true});
    auto k = std::min(n, a_lire_.size());
    a_lire_.copy(t, k);
    a_lire_.erase(0, k);
    // Runs before these last bytes reach the caller. Advancing the clock here makes time pass
    // between an answer and the next command.
    if (a_lire_.empty()) apres_reponse();
    return k;
  }
  imap::Resultat<std::size_t> lire_sans_attendre(char*, std::size_t) override { return std::size_t(0); }
  // Expects one whole command per call, ending in CRLF. The two end bytes are cut, then the first
  // space separates the tag from the command.
  imap::Resultat<void> ecrire(std::string_view o) override {
    auto ligne = std::string(o.substr(0, o.size() - 2));
    auto espace = ligne.find(' ');
    auto tag = ligne.substr(0, espace), commande = ligne.substr(espace + 1);
    commandes.push_back(commande);
    // repondre() sets statut_, which is passed by reference and read when it is appended, after
    // that call. If avant returns false the command stays recorded but gets no answer, so the next
    // read finds nothing.
    if (avant(commande)) a_lire_ += repondre(commande) + tag + " " + statut_ + "\r\n";
    return {};
  }

  bool a_recu(std::string_view debut) const {
    return std::any_of(commandes.begin(), commandes.end(), [&](const std::string& c) { return c.starts_with(debut); });
  }

 private:
  // Compares the quoted name as the client sent it with the raw name between quotes. Nothing is
  // unescaped, so folder names in these tests must not hold a quote or a backslash.
  const Dossier* trouver(std::string_view cite) const {
    for (const auto& d : dossiers)
      if (cite == "\"" + d.nom + "\"") return &d;
    return nullptr;
  }

  // Returns the untagged lines and leaves the tagged outcome in statut_, set back to OK at each
  // command so that one refusal does not last. A command it does not know gets a plain OK.
  std::string repondre(const std::string& c) {
    statut_ = "OK fait";
    if (c.starts_with("LOGIN")) {
      statut_ = reponse_login;
      return "";
    }
    if (c == "CAPABILITY") return "* CAPABILITY " + capacites + "\r\n";
    if (c.starts_with("LIST")) {
      std::string r;
      for (const auto& d : dossiers) r += fmt::format("* LIST ({}) \"/\" \"{}\"\r\n", d.attributs, d.nom);
      return r;
    }
    if (c.starts_with("STATUS")) {
      // Skips the 7 characters of "STATUS " and stops at the last space, the one before the item
      // list, so a name with spaces stays whole.
      auto nom = c.substr(7, c.rfind(' ') - 7);
      auto* d = trouver(nom);
      if (!d || d->status_refuse) {
        statut_ = "NO refuse";
        return "";
      }
      return fmt::format("* STATUS {} (MESSAGES {})\r\n", nom, d->messages.size());
    }
    if (c.starts_with("EXAMINE")) {
      // Skips the 8 characters of "EXAMINE ". The folder found stays selected, and later FETCH
      // commands read from it.
      courant_ = trouver(c.substr(8));
      return fmt::format("* {} EXISTS\r\n", courant_ ? courant_->messages.size() : 0);
    }
    if (c.starts_with("FETCH") && courant_) {
      unsigned a = 0, b = 0;
      std::sscanf(c.c_str(), "FETCH %u:%u", &a, &b);
      std::string r;
      for (unsigned i = a; i <= b; ++i) {
        // IMAP numbers messages from 1, hence i - 1. The range asked for must lie within the size
        // that EXAMINE announced.
        const auto& m = courant_->messages[i - 1];
        r += fmt::format("* {} FETCH (RFC822.SIZE {} INTERNALDATE \"{}\")\r\n", i, m.taille, m.date);
      }
      return r;
    }
    if (c == "LOGOUT") return "* BYE au revoir\r\n";
    return "";
  }

  std::string a_lire_, statut_;
  bool accueil_envoye_ = false;
  // Points into dossiers, so a test must not change that list once a folder has been examined.
  const Dossier* courant_ = nullptr;
};

std::vector<Message> messages(std::size_t n, std::uint64_t taille, std::string date = "01-Jan-2020 10:00:00 +0000") {
  return std::vector<Message>(n, Message{taille, date});
}

struct Essai {
  HorlogeManuelle horloge;
  // Owned by session through the FluxEcheance around it; the pointer is valid as long as session
  // lives.
  Serveur* serveur;
  std::unique_ptr<imap::Session> session;
  ControleConnexion controle;
  // Month indices count back from December 2026, so the dates in the tests are chosen against it.
  // Tests change the address, the Gmail flag or the budget here before they call sonder().
  ParametresSonde p{HOTE_SONDE, "ancien@exemple.fr", false, 2026, 12, BUDGET_MESURE};

  Essai() {
    auto s = std::make_unique<Serveur>();
    serveur = s.get();
    // The stream and controle share this one deadline, so a limit set through controle also
    // applies to the stream's reads.
    auto echeance = std::make_shared<EcheanceMesure>(horloge);
    session = std::make_unique<imap::Session>(std::make_unique<FluxEcheance>(std::move(s), echeance), -1);
    controle = ControleConnexion{echeance, session.get(), DELAI_ECHANGES_MESURE};
  }
  IssueSonde sonder() { return sonder_ancienne_boite(*session, controle, p, MotDePasse("secret")); }
  // For tests that expect success. Another outcome is recorded as a failure, with its text if it
  // has one, and an empty measurement is returned so that std::get cannot throw.
  MesureBoite mesure() {
    auto r = sonder();
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    EXPECT_TRUE(std::holds_alternative<MesureBoite>(r));
    return std::holds_alternative<MesureBoite>(r) ? std::get<MesureBoite>(r) : MesureBoite{};
  }
};

// Turns the three kinds of outcome into one string, so that the tables below can hold refusals and
// error texts in the same column.
std::string texte_de(const IssueSonde& r) {
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  if (auto* refus = std::get_if<RefusMesure>(&r))
    return *refus == RefusMesure::MotDePasseRefuse ? "MotDePasseRefuse" : "MotDePasseApplication";
  return "mesure";
}

TEST(Sonde, AccueilsRefusesSansLogin) {
  const std::string reseau = "reseau: " + HOTE_SONDE + " ne répond pas. Vérifiez votre connexion à Internet, puis réessayez.";
  const std::string protocole = "protocole: " + HOTE_SONDE + " a répondu de façon inattendue. Réessayez plus tard.";
  struct Cas {
    std::string accueil, attendu;
  } cas[] = {
      {"* BYE trop de monde\r\n", reseau},
      {"* PREAUTH deja connecte\r\n", protocole},
      {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] pret\r\n", protocole},
      {"A1 OK\r\n", protocole},
  };
  for (const auto& c : cas) {
    Essai e;
    e.serveur->accueil = c.accueil;
    EXPECT_EQ(texte_de(e.sonder()), c.attendu) << c.accueil;
    // The password must not be sent to a server whose greeting was not accepted.
    EXPECT_FALSE(e.serveur->a_recu("LOGIN")) << c.accueil;
  }
}

TEST(Sonde, ReponsesALogin) {
  struct Cas {
    std::string reponse, attendu;
  } cas[] = {
      {"NO [AUTHENTICATIONFAILED] Invalid credentials", "MotDePasseRefuse"},
      {"NO [ALERT] Please use an Application-Specific Password", "MotDePasseApplication"},
      {"NO Too Many Connections from your IP",
       "reseau: " + HOTE_SONDE +
           " refuse pour l’instant : trop de logiciels de messagerie sont connectés en même temps à cette adresse."},
      {"NO [UNAVAILABLE] back end down",
       "reseau: " + HOTE_SONDE + " ne peut pas vérifier ce mot de passe pour l’instant. Réessayez dans quelques minutes."},
      {"BAD syntaxe", "protocole: " + HOTE_SONDE + " a répondu de façon inattendue. Réessayez plus tard."},
  };
  for (const auto& c : cas) {
    Essai e;
    e.serveur->reponse_login = c.reponse;
    EXPECT_EQ(texte_de(e.sonder()), c.attendu) << c.reponse;
    EXPECT_FALSE(e.serveur->a_recu("CAPABILITY")) << c.reponse;
    // After a failed LOGIN the probe sends nothing more, not even LOGOUT.
    EXPECT_FALSE(e.serveur->a_recu("LOGOUT")) << c.reponse;
  }
}

TEST(Sonde, LoginEnChainesCiteesPuisLogout) {
  Essai e;
  e.p.adresse = "a\"b@exemple.fr";
  auto r = sonder_ancienne_boite(*e.session, e.controle, e.p, MotDePasse("p\\w d"));
  ASSERT_TRUE(std::holds_alternative<MesureBoite>(r)) << texte_de(r);
  // Inside a quoted string the quote and the backslash each get a backslash in front, while the
  // space is sent as it is.
  EXPECT_EQ(e.serveur->commandes.front(), R"(LOGIN "a\"b@exemple.fr" "p\\w d")");
  // No folder at all: an empty, exact measurement, then LOGOUT.
  EXPECT_EQ(std::get<MesureBoite>(r), (MesureBoite{0, 0, true, {}, {}, std::nullopt}));
  EXPECT_EQ(e.serveur->commandes.back(), "LOGOUT");
}

TEST(Sonde, DossiersPlagesEtTotaux) {
  Essai e;
  // The names are in the raw form LIST gives, and the result shows them decoded. Archives cannot
  // be selected, so it must be missing from the result.
  e.serveur->dossiers = {
      {"INBOX", "\\HasNoChildren", {}},
      {"Archives", "\\Noselect \\HasChildren", {}},
      {"Envoy&AOk-s", "\\Sent", messages(2, 100, " 7-Jul-1996 10:00:00 +0200")},
      {"A&-B", "", {}},
      {"Pas&AOk", "", {}},
  };
  // 12000 messages: 5000 this month, 5000 three months ago, 2000 with no date.
  auto& inbox = e.serveur->dossiers[0].messages;
  inbox = messages(5000, 10, "16-Dec-2026 08:00:00 +0000");
  auto trois = messages(5000, 20, "01-Sep-2026 08:00:00 +0000");
  auto sans_date = messages(2000, 30, "01-Foo-2026 08:00:00 +0000");
  inbox.insert(inbox.end(), trois.begin(), trois.end());
  inbox.insert(inbox.end(), sans_date.begin(), sans_date.end());
  auto m = e.mesure();

  std::vector<std::string> fetch;
  for (const auto& c : e.serveur->commandes)
    if (c.starts_with("FETCH")) fetch.push_back(c);
  // Messages are fetched 5000 at a time, so 12000 take three ranges, the last one shorter. The
  // empty folders cause no FETCH.
  EXPECT_EQ(fetch, (std::vector<std::string>{"FETCH 1:5000 (RFC822.SIZE INTERNALDATE)",
                                             "FETCH 5001:10000 (RFC822.SIZE INTERNALDATE)",
                                             "FETCH 10001:12000 (RFC822.SIZE INTERNALDATE)",
                                             "FETCH 1:2 (RFC822.SIZE INTERNALDATE)"}));
  EXPECT_EQ(e.serveur->commandes.back(), "LOGOUT");
  EXPECT_TRUE(m.exact);
  EXPECT_EQ(m.messages, 12002u);
  // 50000 + 100000 + 60000 for the inbox and 200 for the sent folder, 210200 in all.
  EXPECT_EQ(m.octets, 5000u * 10 + 5000u * 20 + 2000u * 30 + 200);
  ASSERT_EQ(m.octetsParMois.size(), 240u);  // July 1996 is older than 239 months
  // Messages whose date cannot be read count in the current month: 50000 + 60000 = 110000.
  EXPECT_EQ(m.octetsParMois[0], 5000u * 10 + 2000u * 30);
  EXPECT_EQ(m.octetsParMois[3], 5000u * 20);
  EXPECT_EQ(m.octetsParMois[239], 200u);
  // The oldest month keeps its real date, although its bytes were put in the last of the 240
  // months.
  EXPECT_EQ(m.plusAncien, "1996-07");
  std::vector<std::string> noms;
  for (const auto& d : m.dossiers) noms.push_back(d.nom);
  EXPECT_EQ(noms, (std::vector<std::string>{"INBOX", "Envoyés", "A&B", "Pas&AOk"}));
  EXPECT_EQ(m.dossiers[1], (MesureDossier{"Envoyés", 2, 200, true, std::nullopt}));
  EXPECT_EQ(m.dossiers[2], (MesureDossier{"A&B", 0, 0, true, std::nullopt}));
}

TEST(Sonde, RegleGmail) {
  auto dossiers = std::vector<Dossier>{
      {"INBOX", "", messages(3, 10)},          {"[Gmail]", "\\Noselect", {}},
      {"[Gmail]/Tous", "\\All", messages(5, 10)}, {"[Gmail]/Spam", "\\Junk", messages(1, 10)},
      {"[Gmail]/Corbeille", "\\Trash", messages(1, 10)}, {"Etiquette", "", messages(2, 10)},
  };
  for (bool gmail : {true, false}) {
    Essai e;
    e.p.gmail = gmail;
    e.serveur->dossiers = dossiers;
    auto m = e.mesure();
    // Six folders are listed, but [Gmail] cannot be selected and is left out.
    ASSERT_EQ(m.dossiers.size(), 5u);
    // With the Gmail rule the \All, \Junk and \Trash folders count: 5 + 1 + 1 = 7. The inbox and
    // the label would count the same mail a second time. Without the rule all five add up: 3 + 5 +
    // 1 + 1 + 2 = 12.
    EXPECT_EQ(m.messages, gmail ? 7u : 12u);
    for (const auto& d : m.dossiers) {
      bool special = d.nom.starts_with("[Gmail]/");
      if (gmail && !special)
        EXPECT_EQ(d, (MesureDossier{d.nom, 0, std::nullopt, false, "doublon-gmail"}));
      else
        EXPECT_TRUE(d.compte && d.octets) << d.nom;
    }
  }
  // Without an \All folder the rule does not apply.
  Essai e;
  e.p.gmail = true;
  e.serveur->dossiers = {dossiers[0], dossiers[3]};
  // 3 + 1 = 4: with no \All folder to hold its messages, the inbox has to be counted itself.
  EXPECT_EQ(e.mesure().messages, 4u);
}

TEST(Sonde, SpecialUseDemandeQuandAnnonce) {
  Essai e;
  e.serveur->capacites = "IMAP4rev1 SPECIAL-USE";
  e.mesure();
  // The RETURN option belongs to an IMAP extension, so it depends on the capabilities the server
  // announces. This server answers it like a plain LIST.
  EXPECT_TRUE(e.serveur->a_recu(R"(LIST "" "*" RETURN (SPECIAL-USE))"));
}

TEST(Sonde, StatusRefuseRendIllisible) {
  Essai e;
  e.serveur->dossiers = {{"INBOX", "", messages(4, 10)}, {"Refuse", "", messages(2, 10), true}};
  auto m = e.mesure();
  // A folder that cannot be read stays in the list with its reason, but the total then covers just
  // the 4 messages of the inbox, so it cannot be called exact.
  EXPECT_FALSE(m.exact);
  EXPECT_EQ(m.messages, 4u);
  EXPECT_EQ(m.dossiers[1], (MesureDossier{"Refuse", 0, std::nullopt, false, "illisible"}));
}

TEST(Sonde, PlusDeMilleDossiers) {
  Essai e;
  for (int i = 0; i < 1001; ++i) e.serveur->dossiers.push_back({fmt::format("D{}", i), "", {}});
  auto m = e.mesure();
  EXPECT_EQ(m.dossiers.size(), 1000u);
  // One folder of the 1001 was left out, so the totals may be short even though every folder kept
  // was read.
  EXPECT_FALSE(m.exact);
}

// The budget ends while the third folder is fetched: between two commands,
// or during a read that waits past the deadline.
TEST(Sonde, BudgetEpuise) {
  for (bool pendant_lecture : {false, true}) {
    Essai e;
    e.p.budget = seconds(10);
    e.serveur->dossiers = {{"A", "", messages(2, 100)}, {"B", "", messages(2, 300)},
                           {"C", "", messages(7000, 1)}, {"D", "", messages(5, 1)}};
    bool avancer = false;
    // One shot: once armed, it moves the clock past the budget when the current answer has been
    // read in full, then disarms itself.
    e.serveur->apres_reponse = [&] {
      if (avancer) e.horloge.avancer(seconds(11));
      avancer = false;
    };
    e.serveur->avant = [&, n = 0](std::string_view c) mutable {
      // A and B need one FETCH each, so the third FETCH is the first range of C.
      if (!c.starts_with("FETCH") || ++n != 3) return true;  // the third folder's first range
      if (!pendant_lecture) return avancer = true;
      e.horloge.avancer(seconds(11));
      // The clock is already past the deadline and no answer will come, so the read itself fails
      // and nothing from this range is counted.
      return false;
    };
    auto m = e.mesure();
    auto dernier = e.serveur->commandes.back();
    // Between two commands the session is still in step and can close with LOGOUT. After an
    // unfinished read an answer is still due, so nothing more is sent.
    EXPECT_EQ(dernier == "LOGOUT", !pendant_lecture);
    if (!pendant_lecture) {
      EXPECT_EQ(e.serveur->commandes[e.serveur->commandes.size() - 2], "FETCH 1:5000 (RFC822.SIZE INTERNALDATE)");
    } else {
      EXPECT_EQ(dernier, "FETCH 1:5000 (RFC822.SIZE INTERNALDATE)");
    }
    EXPECT_FALSE(m.exact);
    EXPECT_EQ(m.dossiers[0].octets, 200u);
    EXPECT_EQ(m.dossiers[1].octets, 600u);
    // C has no size of its own even when its first 5000 messages were read, because a part would
    // pass for the whole. Those bytes still count in the total.
    EXPECT_EQ(m.dossiers[2].octets, std::nullopt);
    EXPECT_EQ(m.dossiers[3].octets, std::nullopt);
    // Measured: 4 messages of 200 on average; the rest is estimated at it.
    auto mesures = pendant_lecture ? 4u : 4u + 5000u;
    auto octets_mesures = pendant_lecture ? 800u : 800u + 5000u;
    auto moyenne = octets_mesures / mesures;
    // Between commands: 5800 bytes over 5004 messages average 1 in whole numbers, and the 2005
    // messages left give 5800 + 2005 = 7805. During a read: the average is 200 and all 7005 are
    // left, giving 800 + 1401000 = 1401800.
    EXPECT_EQ(m.octets, octets_mesures + moyenne * (7005 - (mesures - 4)));
    // The count does not depend on the budget: 2 + 2 + 7000 + 5, including messages that were not
    // fetched.
    EXPECT_EQ(m.messages, 7009u);
  }
}

TEST(Sonde, BudgetEpuiseAvantToutMessage) {
  Essai e;
  // The time is used up before the first folder is opened, yet the number of messages is still
  // known, so each one is estimated at the default size.
  e.p.budget = seconds(0);
  e.serveur->dossiers = {{"A", "", messages(3, 100)}};
  auto m = e.mesure();
  EXPECT_EQ(m.octets, 3u * TAILLE_MOYENNE_PAR_DEFAUT);
  // No month has measured bytes to share by, so the whole estimate falls in the current one.
  EXPECT_EQ(m.octetsParMois, (std::vector<std::uint64_t>{3u * TAILLE_MOYENNE_PAR_DEFAUT}));
  EXPECT_FALSE(e.serveur->a_recu("EXAMINE"));
  EXPECT_EQ(e.serveur->commandes.back(), "LOGOUT");
}

TEST(Sonde, LectureRefuseeApresEcheance) {
  HorlogeManuelle h;
  auto echeance = std::make_shared<EcheanceMesure>(h);
  auto s = std::make_unique<Serveur>();
  auto* serveur = s.get();
  FluxEcheance flux(std::move(s), echeance);
  char t[16];
  echeance->poser(h.monotone() + seconds(1));
  EXPECT_TRUE(flux.lire(t, sizeof t));
  // Lands exactly on the deadline, which already counts as passed.
  h.avancer(seconds(1));
  auto r = flux.lire(t, sizeof t);
  ASSERT_FALSE(r);
  EXPECT_TRUE(est_delai_depasse(r.error()));
  // The first read emptied the server, as the greeting's 11 bytes fit in t, so the server by
  // itself would fail with its own text. This text shows that the failure comes from the deadline.
  EXPECT_EQ(r.error().texte, TEXTE_TEMPS_ECOULE);
  (void)serveur;
}

}  // namespace
}  // namespace velto::anciens_mails
