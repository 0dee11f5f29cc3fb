// How the mail copy takes its place at start-up: the setup step that sets the
// context, and the slots of the mail commands and of the accounts it fills.
#pragma once

#include <filesystem>
#include <string_view>

#include "commun/erreurs.hpp"

namespace velto::cache_mail {

// Fills the setup place and the slots (once, before the setup step runs).
void installer_cache_mail();
// The mail commands' slots alone.
void remplir_crochets_cache_mail();

// The setup step for the folder `dossier`: reads "reglages.json" and sets the
// context once; answers whether this call set it.
bool preparer_copie(const std::filesystem::path& dossier);

// The removal of a mail box: out of the boxes to copy, then, when the database
// exists, its folders, messages, durations and folder list deleted and the
// database compacted. When one of these steps fails the whole copy is closed
// and erased (it is rebuilt from the servers): no row of the box stays.
void retirer_boite_du_cache(std::string_view adresse);

// Forgetting the account: empties the boxes to copy and closes and erases the
// copy; false when the context is not set.
bool fermer_copie_locale();

}  // namespace velto::cache_mail
