// The web engine's data and cache folders: private folders made before the
// engine gets them, and the web context of the application's own windows.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace velto::vue {

// A website data manager over `donnees` and `cache`. Both folders are made
// 0700 first (created with their missing parents, or narrowed when an older
// run left them wider) and get a default ACL, so that what the engine's
// processes create in them later, which takes their umask, still has no
// access for group or others (the program's umask stays the user's, for the
// files it writes for the user). With
// `cookies_persistants`, cookies are kept in "cookies.sqlite" of `donnees`,
// made 0600 before the engine opens it (its journal takes the same mode);
// otherwise they stay in memory.
WebKitWebsiteDataManager* gestionnaire_donnees_web(const std::filesystem::path& donnees,
                                                   const std::filesystem::path& cache, bool cookies_persistants);

// The web context of the windows that show the application's content, made
// once on the GUI thread: its data in "veltosuite" of the XDG data folder and
// its cache in "veltosuite" of the XDG cache folder, where the engine used to
// keep them, now under the same base-folder rules as the program's own files;
// nothing on disk when those folders have no place.
WebKitWebContext* contexte_application();

}  // namespace velto::vue
