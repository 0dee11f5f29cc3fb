// The server-side filter commands mail_sieve_lire and mail_sieve_ecrire: the
// name and size rules, the LISTSCRIPTS line reader, the blocking bodies over
// one ManageSieve connection each, and their front ends.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/json.hpp"
#include "mail/sieve/sieve.hpp"

namespace velto::mail {

inline constexpr std::size_t longueur_max_nom_script = 128;  // bytes
inline constexpr std::size_t taille_max_script = 65536;      // bytes

struct ScriptSieve {
  std::string nom;
  bool actif = false;
};

struct ListeSieve {
  std::vector<ScriptSieve> scripts;
  std::optional<std::string> contenu;
};
// {"scripts":[{"nom","actif"}…],"contenu"}.
Json json_liste_sieve(const ListeSieve& l);

// 1 to 128 bytes of UTF-8 without a character below U+0020 or from U+007F to U+009F.
std::expected<void, std::string> verifier_nom_script(std::string_view nom);
// One line of a LISTSCRIPTS reply: a quoted name, then "ACTIVE" or nothing.
std::optional<ScriptSieve> lire_ligne_script(std::string_view ligne);

// The blocking bodies (the arguments already checked).
std::expected<ListeSieve, std::string> corps_sieve_lire(std::string_view adresse, std::string_view nom,
                                                        const AccesSieve& acces = {});
std::expected<void, std::string> corps_sieve_ecrire(std::string_view adresse, std::string_view nom,
                                                    std::string_view contenu, const std::optional<std::string>& actif,
                                                    const AccesSieve& acces = {});

// The checks both commands run before their blocking body.
std::expected<void, std::string> verifier_arguments_sieve(std::string_view nom, const std::string* contenu,
                                                          const std::optional<std::string>& actif);

void enregistrer_commandes_sieve();

}  // namespace velto::mail
