#include "commun/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "commun/utf8.hpp"

namespace velto {
namespace {

// No record nests deeply; a bound keeps the recursive writers and comparisons
// of the JSON library from overflowing the stack on hostile input.
constexpr std::size_t kProfondeurMax = 512;

// The keys of one object read so far: compared one by one while they are few
// (a record's objects), and only with those of the same length and end bytes
// when one of them is there; kept in a sorted set beyond, so that reading a
// large object stays far from quadratic.
class ClesVues {
 public:
  void vider() {
    nombre_ = 0;
    signes_ = 0;
    nombreuses_.clear();
  }
  // False when `cle` was seen already.
  bool ajouter(const std::string& cle) {
    if (nombreuses_.empty()) {
      const std::uint64_t signe = std::uint64_t(1) << (signature(cle) % 64);
      if (signes_ & signe)
        for (std::size_t i = 0; i < nombre_; ++i)
          if (peu_[i] == cle) return false;
      if (nombre_ < kPeu) {
        if (nombre_ == peu_.size())
          peu_.push_back(cle);
        else
          peu_[nombre_].assign(cle);
        ++nombre_;
        signes_ |= signe;
        return true;
      }
      nombreuses_.insert(peu_.begin(), peu_.begin() + std::ptrdiff_t(nombre_));
    }
    return nombreuses_.insert(cle).second;
  }

 private:
  static std::size_t signature(const std::string& cle) {
    if (cle.empty()) return 0;
    return cle.size() * 131 + static_cast<unsigned char>(cle.front()) * 31 + static_cast<unsigned char>(cle.back());
  }

  static constexpr std::size_t kPeu = 32;
  std::vector<std::string> peu_;  // the first kPeu keys, reused from one object to the next
  std::size_t nombre_ = 0;
  std::uint64_t signes_ = 0;  // one bit per signature of those keys
  std::set<std::string> nombreuses_;  // every key, once there are more than kPeu
};

// What every reading of a text holds it to, whatever it makes of its events:
// no key twice in one object (nlohmann's own DOM parser keeps the last one),
// the nesting bound, and the words of a refusal.
class Controle {
 public:
  ErreurJson erreur;

  // A value that is neither an object nor an array.
  void scalaire() {
    if (profondeur_ == 1) membre_.reset();
  }
  bool ouvrir() {
    if (profondeur_ >= kProfondeurMax) {
      erreur.texte = "JSON trop imbriqué";
      erreur.trop_imbrique = true;
      erreur.membre_trop_imbrique = membre_;
      return false;
    }
    if (profondeur_ == niveaux_.size()) niveaux_.emplace_back();
    niveaux_[profondeur_++].vider();
    return true;
  }
  // `v` is left as it is unless it is refused.
  bool cle(std::string& v) {
    if (profondeur_ == 1) membre_ = v;
    if (!niveaux_[profondeur_ - 1].ajouter(v)) {
      erreur.texte = fmt::format("clé en double « {} »", v);
      erreur.cle_en_double = std::move(v);
      return false;
    }
    return true;
  }
  void fermer() {
    --profondeur_;
    if (profondeur_ == 1) membre_.reset();
  }
  bool binaire() {
    erreur.texte = "valeur binaire inattendue";
    return false;
  }
  bool refus(std::size_t position, const nlohmann::detail::exception& ex) {
    // Half of a UTF-16 pair on its own ("\ud800") is what a browser's
    // JSON.stringify writes for a lone surrogate in a string: said in French,
    // with the member it falls in. The lexer's message is the only place that
    // tells this refusal from the others.
    if (std::string_view(ex.what()).find("surrogate U+") != std::string_view::npos) {
      erreur.texte = fmt::format("JSON illisible à l’octet {} (moitié de paire UTF-16 isolée)", position);
      erreur.membre_trop_imbrique = membre_;
      return false;
    }
    // The parser's message quotes the bytes it last read, which may be invalid
    // UTF-8: error texts end up in JSON replies and must stay valid text.
    erreur.texte = utf8_avec_remplacement(
        fmt::format("JSON illisible à l’octet {} ({})", position, ex.what()));
    return false;
  }

 private:
  std::vector<ClesVues> niveaux_;  // one per open object or array, reused
  std::size_t profondeur_ = 0;
  // The member of a top-level object whose value is being read.
  std::optional<std::string> membre_;
};

// A SAX consumer that builds the value itself, under the checks of `Controle`.
class Constructeur : public nlohmann::json_sax<Json> {
 public:
  explicit Constructeur(Controle& c) : c_(c) {}
  Json racine;

  bool null() override { return scalaire(Json(nullptr)); }
  bool boolean(bool v) override { return scalaire(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalaire(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalaire(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalaire(Json(v)); }
  bool string(string_t& v) override { return scalaire(Json(std::move(v))); }
  bool binary(binary_t&) override { return c_.binaire(); }
  bool start_object(std::size_t) override { return ouvrir(Json::object()); }
  bool key(string_t& v) override {
    if (!c_.cle(v)) return false;
    cle_ = std::move(v);
    return true;
  }
  bool end_object() override { return fermer(); }
  bool start_array(std::size_t) override { return ouvrir(Json::array()); }
  bool end_array() override { return fermer(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    return c_.refus(position, ex);
  }

 private:
  bool scalaire(Json v) {
    c_.scalaire();
    placer(std::move(v));
    return true;
  }
  bool ouvrir(Json v) {
    if (!c_.ouvrir()) return false;
    placer(std::move(v));
    pile_.push_back(dernier_);
    return true;
  }
  bool fermer() {
    c_.fermer();
    pile_.pop_back();
    return true;
  }

  void placer(Json v) {
    if (pile_.empty()) {
      racine = std::move(v);
      dernier_ = &racine;
      return;
    }
    Json* parent = pile_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      dernier_ = &parent->back();
    } else {
      // The key is known to be new (see key()): append without the ordered
      // map's linear search, which would make reading an object quadratic in
      // its number of members.
      auto& membres = static_cast<Json::object_t::Container&>(parent->get_ref<Json::object_t&>());
      if (membres.size() == membres.capacity()) {
        // Grown by the container itself, the members would be copied, values
        // and all (with a const name, a member can be moved only by a move
        // that may throw): a large value read earlier would be held twice.
        Json::object_t::Container plus;
        plus.reserve(std::max<std::size_t>(2 * membres.size(), 1));
        for (auto& [nom, valeur] : membres) plus.emplace_back(nom, std::move(valeur));
        membres.swap(plus);
      }
      membres.emplace_back(std::move(cle_), std::move(v));
      dernier_ = &membres.back().second;
    }
  }

  Controle& c_;
  std::vector<Json*> pile_;
  Json* dernier_ = nullptr;
  std::string cle_;
};

// The events handed on to a reader of their own, under the checks of `Controle`.
class Relais : public nlohmann::json_sax<Json> {
 public:
  Relais(Controle& c, nlohmann::json_sax<Json>& lecteur) : c_(c), l_(lecteur) {}

  bool null() override { return c_.scalaire(), l_.null(); }
  bool boolean(bool v) override { return c_.scalaire(), l_.boolean(v); }
  bool number_integer(number_integer_t v) override { return c_.scalaire(), l_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return c_.scalaire(), l_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& t) override { return c_.scalaire(), l_.number_float(v, t); }
  bool string(string_t& v) override { return c_.scalaire(), l_.string(v); }
  bool binary(binary_t&) override { return c_.binaire(); }
  bool start_object(std::size_t n) override { return c_.ouvrir() && l_.start_object(n); }
  bool key(string_t& v) override { return c_.cle(v) && l_.key(v); }
  bool end_object() override { return c_.fermer(), l_.end_object(); }
  bool start_array(std::size_t n) override { return c_.ouvrir() && l_.start_array(n); }
  bool end_array() override { return c_.fermer(), l_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    return c_.refus(position, ex);
  }

 private:
  Controle& c_;
  nlohmann::json_sax<Json>& l_;
};

// The pieces of a text as the one input sequence the library's reader takes a
// byte at a time. The next piece is asked for only once the reader wants a byte
// past the current one.
class Morceaux {
 public:
  explicit Morceaux(const MorceauSuivant& suivant) : suivant_(suivant) {
    // The first three bytes whole, for the byte-order mark, however the text
    // is cut.
    while (tete_.size() < 3 && remplir()) tete_.append(courant_, fin_);
    debut_ = courant_ = tete_.data();
    fin_ = courant_ + tete_.size();
    avant_ = 0;
  }

  // At least the first three bytes (fewer for a shorter text).
  std::string_view tete() const { return tete_; }
  // Bytes handed to the reader so far.
  std::size_t lus() const { return avant_ + static_cast<std::size_t>(courant_ - debut_); }
  // Whether the reader asked for a byte past the last piece.
  bool fin_atteinte() const { return fin_atteinte_; }

  class Iterateur {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterateur() = default;
    explicit Iterateur(Morceaux* m) : m_(m) {}
    char operator*() const { return *m_->courant_; }
    Iterateur& operator++() {
      ++m_->courant_;
      return *this;
    }
    Iterateur operator++(int) {
      Iterateur avant = *this;
      ++*this;
      return avant;
    }
    // Only "at the end or not" is compared: the end is Iterateur().
    friend bool operator==(const Iterateur& a, const Iterateur& b) { return a.au_bout() == b.au_bout(); }

   private:
    bool au_bout() const {
      if (!m_) return true;
      if (m_->courant_ != m_->fin_ || m_->remplir()) return false;
      m_->fin_atteinte_ = true;
      return true;
    }
    Morceaux* m_ = nullptr;
  };

 private:
  bool remplir() {
    if (epuise_) return false;
    std::string_view m = suivant_();
    if (m.empty()) {
      epuise_ = true;
      return false;
    }
    avant_ += static_cast<std::size_t>(fin_ - debut_);
    debut_ = courant_ = m.data();
    fin_ = courant_ + m.size();
    return true;
  }

  const MorceauSuivant& suivant_;
  std::string tete_;
  const char* debut_ = nullptr;
  const char* courant_ = nullptr;
  const char* fin_ = nullptr;
  std::size_t avant_ = 0;  // bytes of the pieces before the current one
  bool epuise_ = false;    // the last piece was given
  bool fin_atteinte_ = false;
};

std::unexpected<ErreurJson> refus(std::string texte) {
  return std::unexpected(ErreurJson{.texte = std::move(texte)});
}

// The library would skip a byte-order mark; only JSON white space may surround
// the value.
constexpr std::string_view kMarqueOrdre = "\xEF\xBB\xBF";
constexpr std::string_view kRefusMarqueOrdre = "JSON illisible à l’octet 1 (marque d’ordre des octets)";

// The library's reader over [debut, fin), its events handed to `sax` (which
// reports to `c`). The library ends its input at a NUL byte outside a string
// (one inside a string is refused as unescaped), so a value read whole may
// have ended at one: `nul` then gives its position.
template <typename Iterateur, typename Nul>
std::expected<void, ErreurJson> parcourir(Iterateur debut, Iterateur fin, nlohmann::json_sax<Json>& sax, Controle& c,
                                          Nul nul) {
  bool ok = false;
  try {
    ok = Json::sax_parse(std::move(debut), std::move(fin), &sax, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
  } catch (const std::exception& ex) {
    return refus(utf8_avec_remplacement(fmt::format("JSON illisible ({})", ex.what())));
  }
  if (!ok) {
    if (c.erreur.texte.empty()) c.erreur.texte = "JSON illisible";
    return std::unexpected(std::move(c.erreur));
  }
  if (std::optional<std::size_t> position = nul())
    return refus(fmt::format("JSON illisible à l’octet {} (texte après la valeur)", *position));
  return {};
}

template <typename Iterateur, typename Nul>
std::expected<Json, ErreurJson> lire(Iterateur debut, Iterateur fin, Nul nul) {
  Controle c;
  Constructeur b(c);
  if (auto r = parcourir(std::move(debut), std::move(fin), b, c, nul); !r) return std::unexpected(std::move(r.error()));
  return std::move(b.racine);
}

// Read whole, a value ended at the text's first NUL.
auto nul_du_texte(std::string_view texte) {
  return [texte]() -> std::optional<std::size_t> {
    if (auto nul = texte.find('\0'); nul != std::string_view::npos) return nul + 1;
    return std::nullopt;
  };
}

}  // namespace

std::expected<Json, ErreurJson> lire_json_detaille(std::string_view texte) {
  if (texte.starts_with(kMarqueOrdre)) return refus(std::string(kRefusMarqueOrdre));
  return lire(texte.begin(), texte.end(), nul_du_texte(texte));
}

std::expected<void, ErreurJson> lire_json_evenements(std::string_view texte, nlohmann::json_sax<Json>& lecteur) {
  if (texte.starts_with(kMarqueOrdre)) return refus(std::string(kRefusMarqueOrdre));
  Controle c;
  Relais r(c, lecteur);
  return parcourir(texte.begin(), texte.end(), r, c, nul_du_texte(texte));
}

std::expected<Json, ErreurJson> lire_json_detaille(const MorceauSuivant& morceau) {
  Morceaux m(morceau);
  if (m.tete().starts_with(kMarqueOrdre)) return refus(std::string(kRefusMarqueOrdre));
  // Read whole short of the end, the value ended at a NUL: the last byte read.
  return lire(Morceaux::Iterateur(&m), Morceaux::Iterateur(), [&m]() -> std::optional<std::size_t> {
    if (m.fin_atteinte()) return std::nullopt;
    return m.lus();
  });
}

std::expected<Json, std::string> lire_json(std::string_view texte) {
  auto r = lire_json_detaille(texte);
  if (!r) return std::unexpected(std::move(r.error().texte));
  return std::move(*r);
}

std::string ecrire_json(const Json& valeur) {
  return valeur.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void ajouter_texte_json(std::string& sortie, std::string_view texte) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string remplace;
  bool verifie = false;  // the UTF-8 check runs once, at the first non-ASCII byte
  sortie += '"';
  const std::size_t depart = sortie.size();
  std::size_t debut = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(texte[i]);
    if (c >= 0x80 && !verifie) {
      verifie = true;
      if (!utf8_valide(texte)) {
        sortie.resize(depart);
        texte = remplace = utf8_avec_remplacement(texte);
        i = debut = 0;
        c = static_cast<unsigned char>(texte[0]);
      }
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    sortie.append(texte.substr(debut, i - debut));
    debut = i + 1;
    switch (c) {
      case '"': sortie += "\\\""; break;
      case '\\': sortie += "\\\\"; break;
      case '\b': sortie += "\\b"; break;
      case '\f': sortie += "\\f"; break;
      case '\n': sortie += "\\n"; break;
      case '\r': sortie += "\\r"; break;
      case '\t': sortie += "\\t"; break;
      default:
        sortie += "\\u00";
        sortie += hex[c >> 4];
        sortie += hex[c & 0xF];
    }
  }
  sortie.append(texte.substr(debut));
  sortie += '"';
}

std::string ecrire_json_trie(const Json& valeur) {
  // nlohmann::json keeps its objects in a std::map: byte order of the names.
  nlohmann::json trie = nlohmann::json::parse(ecrire_json(valeur));
  return trie.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string_view nature_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "un booléen";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "un nombre entier";
    case Json::value_t::number_float: return "un nombre à virgule";
    case Json::value_t::string: return "un texte";
    case Json::value_t::array: return "un tableau";
    case Json::value_t::object: return "un objet";
    default: return "une valeur inattendue";
  }
}

namespace {
template <typename T>
std::expected<T, std::string> entier(const Json& v, std::string_view attendu) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(fmt::format("{} hors limites pour {}", n, attendu));
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return std::unexpected(fmt::format("{} négatif pour {}", n, attendu));
      if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
        return std::unexpected(fmt::format("{} hors limites pour {}", n, attendu));
    } else {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(fmt::format("{} hors limites pour {}", n, attendu));
    }
    return static_cast<T>(n);
  }
  return std::unexpected(fmt::format("{} attendu, reçu {}", attendu, nature_json(v)));
}
}  // namespace

std::expected<std::uint32_t, std::string> json_u32(const Json& v) {
  return entier<std::uint32_t>(v, "un entier de 0 à 4294967295");
}
std::expected<std::uint64_t, std::string> json_u64(const Json& v) {
  return entier<std::uint64_t>(v, "un entier positif sur 64 bits");
}
std::expected<std::uint16_t, std::string> json_u16(const Json& v) {
  return entier<std::uint16_t>(v, "un entier de 0 à 65535");
}
std::expected<std::int32_t, std::string> json_i32(const Json& v) {
  return entier<std::int32_t>(v, "un entier signé sur 32 bits");
}
std::expected<std::int64_t, std::string> json_i64(const Json& v) {
  return entier<std::int64_t>(v, "un entier signé sur 64 bits");
}
std::expected<bool, std::string> json_bool(const Json& v) {
  if (!v.is_boolean())
    return std::unexpected(fmt::format("un booléen attendu, reçu {}", nature_json(v)));
  return v.get<bool>();
}
std::expected<std::string, std::string> json_texte(const Json& v) {
  if (!v.is_string())
    return std::unexpected(fmt::format("un texte attendu, reçu {}", nature_json(v)));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> json_texte_ou_null(const Json* v) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto t = json_texte(*v);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

Json texte_ou_null(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

const Json* membre(const Json& objet, std::string_view nom) {
  if (!objet.is_object()) return nullptr;
  auto it = objet.find(nom);
  if (it == objet.end()) return nullptr;
  return &*it;
}

}  // namespace velto
