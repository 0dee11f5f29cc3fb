// The native resources handed to the page by number (images, menus and their
// items, tray icons), and the argument readers their operations share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "commun/erreurs.hpp"
#include "commun/json.hpp"

namespace velto::vue {

// An image as straight-alpha RGBA rows from the top.
struct Image {
  int largeur = 0, hauteur = 0;
  std::string rgba;
};

// One table per process, GUI thread only. Numbers start at 1 and are never
// given twice in a run.
class Ressources {
 public:
  template <typename T>
  std::uint64_t ajouter(std::shared_ptr<T> valeur) {
    auto rid = prochain_++;
    table_.emplace(rid, std::make_pair(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(valeur))));
    return rid;
  }
  // The resource named by `args[cle]`; `genre` names T in the error ("une image").
  template <typename T>
  Resultat<std::shared_ptr<T>> obtenir(const Json& args, std::string_view cle, std::string_view genre) const {
    auto v = chercher(args, cle, std::type_index(typeid(T)), genre);
    if (!v) return std::unexpected(v.error());
    return std::static_pointer_cast<T>(*v);
  }
  Resultat<void> liberer(std::uint64_t rid);
  void vider();

 private:
  Resultat<std::shared_ptr<void>> chercher(const Json& args, std::string_view cle, std::type_index type,
                                           std::string_view genre) const;
  std::map<std::uint64_t, std::pair<std::type_index, std::shared_ptr<void>>> table_;
  std::uint64_t prochain_ = 1;
};

Ressources& ressources();

// "« cle » est attendu (un nombre entier)." and its kin.
Resultat<std::uint64_t> argument_rid(const Json& args, std::string_view cle);
Resultat<std::string> argument_texte(const Json& args, std::string_view cle);
Resultat<bool> argument_booleen(const Json& args, std::string_view cle);
Resultat<std::int32_t> argument_entier(const Json& args, std::string_view cle);
// Absent or null answers nullopt; a value of the wrong kind is an error.
Resultat<std::optional<std::string>> argument_texte_facultatif(const Json& args, std::string_view cle);
Resultat<std::optional<bool>> argument_booleen_facultatif(const Json& args, std::string_view cle);

// The error of the first failed read, in argument order.
template <typename... R>
std::optional<std::string> premiere_erreur(const R&... lus) {
  std::optional<std::string> e;
  ((e || lus ? void() : void(e = lus.error())), ...);
  return e;
}

}  // namespace velto::vue
