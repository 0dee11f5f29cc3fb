// What the cases against the rig's Dovecot share: doveadm, its log, the raw
// log of what clients sent, and the connections still open per user.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aide/aide_commune.hpp"
#include "mail/crochets_copie.hpp"
#include "comptes/boites.hpp"
#include "comptes/credentials.hpp"
#include "comptes/credentials_trousseau.hpp"
#include "mail/imap/reserve_imap.hpp"

namespace velto::essais {

// The rig's two mail users.
inline const std::string alice = "alice@courriel.test";
inline const std::string bob = "bob@courriel.test";

inline std::string lire(const std::string& chemin) {
  std::ifstream f(chemin);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::size_t occurrences(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

struct Dovecot {
  // Set by the integration scripts; empty elsewhere.
  static std::string conf() { return env("VELTO_DOVECOT_CONF"); }
  static std::string doveadm(const std::string& args) { return sortie("doveadm -c " + conf() + " " + args + " 2>&1"); }
  static std::string journal() { return lire(env("VELTO_ESPACE") + "/dovecot/dovecot.log"); }
  static std::string rawlog() { return sortie("cat " + env("VELTO_ESPACE") + "/dovecot/rawlog/*.in 2>/dev/null"); }
  static std::size_t connexions_de(const std::string& u) { return occurrences(doveadm("who -1 " + u), u); }
  // Logs out every pooled session and waits until Dovecot has ended them all
  // (it completes a session's raw log file when the session ends).
  static void sessions_finies() {
    mail::reserve().oublier_sessions(std::nullopt);
    velto::essais::attendre([&] { return doveadm("who -1").find('@') == std::string::npos; });
  }
  // The raw log once every pooled session has logged out, without the time
  // stamps and CRs.
  static std::string rawlog_complet() {
    sessions_finies();
    std::string r;
    std::istringstream in(rawlog());
    for (std::string ligne; std::getline(in, ligne);) {
      if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
      auto blanc = ligne.find(' ');
      r += (blanc == std::string::npos ? ligne : ligne.substr(blanc + 1)) + "\n";
    }
    return r;
  }
  // The command lines each connection sent since the last call, one list per
  // connection in the order of its raw log's name (the time it opened): the
  // lines of the program's own tags only, so that no line of a literal is
  // taken for a command, without the tag, LOGIN and LOGOUT; the raw log is
  // emptied.
  static std::vector<std::vector<std::string>> commandes_par_connexion() {
    sessions_finies();
    const std::filesystem::path dossier = env("VELTO_ESPACE") + "/dovecot/rawlog";
    std::vector<std::filesystem::path> fichiers;
    for (const auto& e : std::filesystem::directory_iterator(dossier))
      if (e.path().extension() == ".in") fichiers.push_back(e.path());
    std::sort(fichiers.begin(), fichiers.end());
    // "V12 …" after the time stamp: a line of the program's own tag.
    auto commande = [](std::string_view l) -> std::optional<std::string> {
      auto blanc = l.find(' ');
      if (blanc != std::string_view::npos && l.substr(0, blanc).find_first_not_of("0123456789.") == std::string_view::npos)
        l.remove_prefix(blanc + 1);
      auto fin_tag = l.find(' ');
      if (l.size() < 2 || l[0] != 'V' || fin_tag == std::string_view::npos || fin_tag < 2 ||
          l.substr(1, fin_tag - 1).find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      return std::string(l.substr(fin_tag + 1));
    };
    std::vector<std::vector<std::string>> r;
    for (const auto& f : fichiers) {
      auto& commandes = r.emplace_back();
      std::istringstream in(lire(f.string()));
      for (std::string ligne; std::getline(in, ligne);) {
        if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
        auto c = commande(ligne);
        if (c && !c->starts_with("LOGIN ") && *c != "LOGOUT") commandes.push_back(std::move(*c));
      }
    }
    sortie("rm -f " + dossier.string() + "/*");
    return r;
  }
  // The same, without the connections that sent nothing else.
  static std::vector<std::vector<std::string>> commandes_par_session() {
    auto r = commandes_par_connexion();
    std::erase_if(r, [](const auto& session) { return session.empty(); });
    return r;
  }
  // The same, every connection's lines after the other's.
  static std::vector<std::string> commandes_envoyees() {
    std::vector<std::string> r;
    for (auto& commandes : commandes_par_connexion())
      for (auto& c : commandes) r.push_back(std::move(c));
    return r;
  }
};

// The fault-injecting relay in front of Dovecot (tests/environnement/relais_imap.py):
// its rules file and its journal of command lines.
struct Relais {
  static void regles(const std::string& json) { std::ofstream(env("VELTO_RELAIS_REGLES")) << json; }
  // The journal's lines since the last call, tags left out.
  static std::vector<std::string> journal() {
    const std::string chemin = env("VELTO_RELAIS_JOURNAL");
    std::vector<std::string> r;
    std::istringstream in(lire(chemin));
    for (std::string l; std::getline(in, l);) {
      auto blanc = l.find(' ');
      r.push_back(l.starts_with("CONNEXION") || blanc == std::string::npos ? l : l.substr(blanc + 1));
    }
    std::ofstream(chemin, std::ios::trunc);
    return r;
  }
};

// The rig's two users in the keyring: alice signed in (her box on the account
// password), bob with a box password of its own. False when the keyring refused.
inline bool comptes_alice_et_bob() {
  comptes::StoredAccount c{"https://cloud.nuage.test", "alice@courriel.test", "Alice", "", ""};
  return comptes::ecrire_compte_stocke(comptes::ENTREE_COMPTE, c) &&
         comptes::enregistrer_trousseau(comptes::cle_compte(c), "secret-alice") &&
         comptes::enregistrer_boite("bob@courriel.test", "secret-bob");
}

// While it lives, every box given to noter_changement is appended to `notes`;
// the hooks are put back afterwards.
class EcouteChangements {
 public:
  explicit EcouteChangements(std::vector<std::string>& notes) : sauve_(mail::crochets_cache_mail()) {
    mail::crochets_cache_mail().noter_changement = [&notes](std::string_view b) { notes.emplace_back(b); };
  }
  ~EcouteChangements() { mail::crochets_cache_mail() = sauve_; }
  EcouteChangements(const EcouteChangements&) = delete;
  EcouteChangements& operator=(const EcouteChangements&) = delete;

 private:
  mail::CrochetsCacheMail sauve_;
};

}  // namespace velto::essais
