// The engine's own context menu on a page: only the entries that act on the
// page's content stay.
#pragma once

#include <webkit2/webkit2.h>

namespace velto::vue {

// Takes out of `menu` every entry but those that work on the page's own
// content (copy, cut, paste, delete, select all, spelling, input methods and
// characters, text style, media playback), chosen by their stock action: the
// ones that open, download or copy an address (of a link, an image, a frame,
// a medium; the application's are internal), history and reload, and the
// inspector go, and so does any entry the engine does not type. Separators are
// kept only between two entries.
void filtrer_menu_contextuel(WebKitContextMenu* menu);

// The views' "context-menu" handler: filters the menu, and shows none when
// nothing is left.
gboolean sur_menu_contextuel(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

}  // namespace velto::vue
