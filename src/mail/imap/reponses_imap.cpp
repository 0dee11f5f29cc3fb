#include "mail/imap/reponses_imap.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "commun/texte.hpp"

namespace velto::mail::imap {

namespace {

constexpr std::size_t profondeur_max = 64;

bool car_atome(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"';
}

// A character of the tag, number or name at the head of a response.
bool car_mot(char c) { return car_atome(c) && c != '['; }

bool mot_de_statut(std::string_view m) {
  return egal_sans_casse_ascii(m, "OK") || egal_sans_casse_ascii(m, "NO") || egal_sans_casse_ascii(m, "BAD") ||
         egal_sans_casse_ascii(m, "BYE") || egal_sans_casse_ascii(m, "PREAUTH");
}

// Parser over a buffer that may stop anywhere. `manque` tells how the buffer
// ran out: bytes still needed (literal content) or 0 for "up to a line end".
class Analyseur {
 public:
  explicit Analyseur(std::string_view s) : s_(s) {}

  Analyse tout() {
    Analyse a;
    if (!reponse(a.reponse)) {
      if (erreur_.empty()) {
        a.etat = Analyse::Etat::Incomplete;
        a.besoin = manque_;
      } else {
        a.etat = Analyse::Etat::Erreur;
        a.erreur = erreur_;
      }
      return a;
    }
    a.etat = Analyse::Etat::Complete;
    a.consomme = p_;
    return a;
  }

 private:
  bool fin() const { return p_ >= s_.size(); }
  bool incomplet(std::size_t besoin = 0) {
    manque_ = besoin;
    return false;
  }
  bool erreur(std::string e) {
    erreur_ = std::move(e);
    return false;
  }

  // Up to the line end; the line end itself is consumed.
  bool reste_de_ligne(std::string& texte) {
    auto lf = s_.find('\n', p_);
    if (lf == std::string_view::npos) return incomplet();
    auto fin_texte = lf;
    if (fin_texte > p_ && s_[fin_texte - 1] == '\r') --fin_texte;
    texte.assign(s_.substr(p_, fin_texte - p_));
    p_ = lf + 1;
    return true;
  }

  bool fin_de_ligne() {
    if (fin()) return incomplet();
    if (s_[p_] == '\r') {
      if (p_ + 1 >= s_.size()) return incomplet();
      if (s_[p_ + 1] != '\n') return erreur("retour chariot isolé");
      p_ += 2;
      return true;
    }
    if (s_[p_] == '\n') {
      ++p_;
      return true;
    }
    return erreur(fmt::format("caractère inattendu « {} » en fin de réponse", s_[p_]));
  }

  bool mot(std::string& m) {
    auto debut = p_;
    while (!fin() && car_mot(s_[p_])) ++p_;
    if (fin()) return incomplet();
    m.assign(s_.substr(debut, p_ - debut));
    return true;
  }

  bool atome(std::string& a) {
    auto debut = p_;
    int crochets = 0;
    for (;;) {
      if (fin()) return incomplet();
      char c = s_[p_];
      if (crochets > 0) {
        if (c == '\r' || c == '\n') return erreur("section non fermée");
        if (c == '[') ++crochets;
        if (c == ']') --crochets;
        ++p_;
        continue;
      }
      if (c == '[') {
        ++crochets;
        ++p_;
        continue;
      }
      if (!car_atome(c)) break;
      ++p_;
    }
    if (p_ == debut) return erreur(fmt::format("valeur attendue, trouvé « {} »", s_[p_]));
    a.assign(s_.substr(debut, p_ - debut));
    return true;
  }

  bool chaine_citee(std::string& t) {
    ++p_;  // opening quote
    for (;;) {
      if (fin()) return incomplet();
      char c = s_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\r' || c == '\n') return erreur("chaîne non fermée");
      if (c == '\\') {
        if (p_ + 1 >= s_.size()) return incomplet();
        c = s_[p_ + 1];
        if (c == '\r' || c == '\n') return erreur("chaîne non fermée");
        p_ += 2;
        t.push_back(c);
        continue;
      }
      t.push_back(c);
      ++p_;
    }
  }

  bool litteral(std::string& t) {
    if (s_[p_] == '~') ++p_;
    if (fin()) return incomplet();
    if (s_[p_] != '{') return erreur("littéral mal formé");
    ++p_;
    std::uint64_t n = 0;
    auto debut = p_;
    while (!fin() && s_[p_] >= '0' && s_[p_] <= '9') {
      n = n * 10 + static_cast<unsigned>(s_[p_] - '0');
      if (n > litteral_max) return erreur("littéral trop grand");
      ++p_;
    }
    if (fin()) return incomplet();
    if (p_ == debut) return erreur("littéral sans longueur");
    if (s_[p_] == '+') {
      ++p_;
      if (fin()) return incomplet();
    }
    if (s_[p_] != '}') return erreur("littéral mal formé");
    ++p_;
    if (!fin_de_ligne()) return false;
    std::size_t dispo = s_.size() - p_;
    if (dispo < n) return incomplet(static_cast<std::size_t>(n) - dispo);
    t.assign(s_.substr(p_, static_cast<std::size_t>(n)));
    p_ += static_cast<std::size_t>(n);
    return true;
  }

  bool valeur(Valeur& v, std::size_t profondeur) {
    if (fin()) return incomplet();
    char c = s_[p_];
    if (c == '(') {
      if (profondeur >= profondeur_max) return erreur("listes trop imbriquées");
      ++p_;
      v.nature = Valeur::Nature::Liste;
      // The members wait on the shared stack, above those of the lists that
      // hold this one, and move into a vector of their exact size at the end.
      const std::size_t base = pile_.size();
      for (;;) {
        while (!fin() && s_[p_] == ' ') ++p_;
        if (fin()) return incomplet();
        if (s_[p_] == ')') {
          ++p_;
          v.elements.assign(std::make_move_iterator(pile_.begin() + static_cast<std::ptrdiff_t>(base)),
                            std::make_move_iterator(pile_.end()));
          pile_.erase(pile_.begin() + static_cast<std::ptrdiff_t>(base), pile_.end());
          return true;
        }
        if (s_[p_] == '\r' || s_[p_] == '\n') return erreur("liste non fermée");
        Valeur e;
        if (!valeur(e, profondeur + 1)) return false;
        pile_.push_back(std::move(e));
      }
    }
    if (c == '"') {
      v.nature = Valeur::Nature::Chaine;
      return chaine_citee(v.texte);
    }
    if (c == '{' || (c == '~' && p_ + 1 < s_.size() && s_[p_ + 1] == '{')) {
      v.nature = Valeur::Nature::Chaine;
      return litteral(v.texte);
    }
    if (c == '~' && p_ + 1 >= s_.size()) return incomplet();
    if (!atome(v.texte)) return false;
    v.nature = egal_sans_casse_ascii(v.texte, "NIL") ? Valeur::Nature::Nil : Valeur::Nature::Atome;
    return true;
  }

  // A line of atoms alone, as a SEARCH answer of a large folder, takes the
  // room of its values once: one per run of atom characters between blanks,
  // so never more than the parse then makes (a section with blanks inside its
  // brackets is one atom counted as a few). Any other character: no guess.
  void reserver_atomes(std::vector<Valeur>& vs) const {
    auto ligne = s_.substr(p_);
    ligne = ligne.substr(0, ligne.find('\n'));
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < ligne.size(); ++i) {
      if (ligne[i] == ' ') continue;
      if (!car_atome(ligne[i])) return;
      n += i == 0 || ligne[i - 1] == ' ';
    }
    vs.reserve(n);
  }

  bool valeurs(std::vector<Valeur>& vs) {
    reserver_atomes(vs);
    for (;;) {
      while (!fin() && s_[p_] == ' ') ++p_;
      if (fin()) return incomplet();
      if (s_[p_] == '\r' || s_[p_] == '\n') return fin_de_ligne();
      if (s_[p_] == ')') return erreur("parenthèse fermante sans ouvrante");
      Valeur v;
      if (!valeur(v, 0)) return false;
      vs.push_back(std::move(v));
    }
  }

  // After the status word: an optional blank, then the text.
  bool texte_de_statut(Reponse& r) {
    if (fin()) return incomplet();
    if (s_[p_] == ' ') ++p_;
    return reste_de_ligne(r.texte);
  }

  bool reponse(Reponse& r) {
    if (fin()) return incomplet();
    char c = s_[p_];
    if (c == '+') {
      r.genre = Reponse::Genre::Suite;
      ++p_;
      return texte_de_statut(r);
    }
    if (c == '*') {
      r.genre = Reponse::Genre::NonEtiquetee;
      ++p_;
      if (fin()) return incomplet();
      if (s_[p_] != ' ') return erreur("blanc attendu après « * »");
      ++p_;
      if (fin()) return incomplet();
      if (s_[p_] >= '0' && s_[p_] <= '9') {
        std::string n;
        if (!mot(n)) return false;
        std::uint32_t v = 0;
        auto [q, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        if (ec != std::errc() || q != n.data() + n.size()) return erreur("numéro de message illisible");
        r.numero = v;
        if (fin()) return incomplet();
        if (s_[p_] != ' ') return erreur("blanc attendu après le numéro");
        ++p_;
      }
      if (!mot(r.nom)) return false;
      if (r.nom.empty()) return erreur("réponse sans nom");
      if (!r.numero && mot_de_statut(r.nom)) return texte_de_statut(r);
      return valeurs(r.valeurs);
    }
    r.genre = Reponse::Genre::Etiquetee;
    if (!mot(r.etiquette)) return false;
    if (r.etiquette.empty()) return erreur(fmt::format("réponse illisible : « {} »", c));
    if (s_[p_] != ' ') return erreur("blanc attendu après l’étiquette");
    ++p_;
    if (!mot(r.nom)) return false;
    if (!mot_de_statut(r.nom)) return erreur(fmt::format("statut inconnu « {} »", r.nom));
    return texte_de_statut(r);
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::size_t manque_ = 0;
  std::string erreur_;
  std::vector<Valeur> pile_;  // members of the lists being read
};

// Whether the first line of a response is all of it: continuation requests,
// tagged and untagged status responses (their text is read up to the line
// end), and heads the parser refuses.
bool ligne_seule(std::string_view l) {
  if (l.empty() || l[0] != '*' || l.size() < 2 || l[1] != ' ') return true;
  std::size_t i = 2;
  bool numero = i < l.size() && l[i] >= '0' && l[i] <= '9';
  if (numero) {
    while (i < l.size() && l[i] >= '0' && l[i] <= '9') ++i;
    if (i >= l.size() || l[i] != ' ') return true;
    ++i;
  }
  auto debut = i;
  while (i < l.size() && car_mot(l[i])) ++i;
  if (i == debut) return true;
  return !numero && mot_de_statut(l.substr(debut, i - debut));
}

// The length a line announces with a literal header at its end ("{12}",
// "{12+}", "~{12}"), or nullopt.
std::optional<std::uint64_t> litteral_annonce(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.empty() || l.back() != '}') return std::nullopt;
  l.remove_suffix(1);
  if (!l.empty() && l.back() == '+') l.remove_suffix(1);
  auto ouvrante = l.find_last_not_of("0123456789");
  if (ouvrante == std::string_view::npos || l[ouvrante] != '{' || ouvrante + 1 == l.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : l.substr(ouvrante + 1)) {
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > litteral_max) return std::nullopt;  // refused by the parser
  }
  return n;
}

}  // namespace

// Quoted strings, sections and unbalanced parentheses are followed only so
// that a literal header is recognised where the parser takes one; wherever
// the parser stops with an error, the response ends at that line.
void Delimiteur::noter(char c) {
  if (retour_ && c != '\n') faute_ = true;  // lone carriage return
  retour_ = false;
  if (guillemets_) {
    if (echappe_) echappe_ = false;
    else if (c == '\\') echappe_ = true;
    else if (c == '"') guillemets_ = false;
    return;
  }
  if (crochets_ > 0) {
    if (c == '[') ++crochets_;
    else if (c == ']') --crochets_;
    return;
  }
  switch (c) {
    case '"': guillemets_ = true; break;
    case '[': crochets_ = 1; break;
    case '(': ++parentheses_; break;
    case ')':
      if (parentheses_ == 0) faute_ = true;
      else --parentheses_;
      break;
    case '\r': retour_ = true; break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) faute_ = true;  // no value starts with it
      break;
  }
}

Analyse Delimiteur::avancer(std::string_view s) {
  Analyse a;
  for (;;) {
    if (litteral_ > 0) {
      std::size_t dispo = s.size() - p_;
      if (dispo < litteral_) {
        a.besoin = static_cast<std::size_t>(litteral_ - dispo);
        return a;
      }
      p_ += static_cast<std::size_t>(litteral_);
      litteral_ = 0;
      ligne_ = p_;
    }
    auto borne = std::min(s.size(), ligne_ + ligne_max + 1);
    while (p_ < borne && s[p_] != '\n') noter(s[p_++]);
    if (p_ - ligne_ > ligne_max) {
      a.etat = Analyse::Etat::Erreur;
      a.erreur = "ligne trop longue";
      return a;
    }
    if (p_ == s.size()) return a;
    auto ligne = s.substr(ligne_, p_ - ligne_);
    ++p_;
    retour_ = false;
    bool seule = premiere_ && ligne_seule(ligne);
    premiere_ = false;
    auto n = seule || guillemets_ || crochets_ > 0 || faute_ ? std::nullopt : litteral_annonce(ligne);
    if (!n) {
      a.etat = Analyse::Etat::Complete;
      a.consomme = p_;
      return a;
    }
    litteral_ = *n;
    ligne_ = p_;
  }
}

bool Valeur::est_atome(std::string_view a) const { return nature == Nature::Atome && egal_sans_casse_ascii(texte, a); }

std::optional<std::uint64_t> Valeur::nombre64() const {
  if (nature != Nature::Atome || texte.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [q, ec] = std::from_chars(texte.data(), texte.data() + texte.size(), v);
  if (ec != std::errc() || q != texte.data() + texte.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> Valeur::nombre() const {
  auto v = nombre64();
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::string> Valeur::texte_ou_nil() const {
  if (nature == Nature::Atome || nature == Nature::Chaine) return texte;
  return std::nullopt;
}

bool Reponse::est(std::string_view n) const { return egal_sans_casse_ascii(nom, n); }

bool Reponse::est_statut() const {
  return est("OK") || est("NO") || est("BAD") || est("BYE") || est("PREAUTH");
}

Analyse analyser_reponse(std::string_view octets) { return Analyseur(octets).tout(); }

}  // namespace velto::mail::imap
