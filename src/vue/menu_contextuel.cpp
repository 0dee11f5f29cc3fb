// The engine's own context menu on a page: only the entries that act on the
// page's content stay.
#include "vue/menu_contextuel.hpp"

#include <vector>

namespace velto::vue {

namespace {

// A list of what stays, not of what goes: an action that is not named here, including one added by
// a later WebKit, falls to the default and is removed.
bool action_gardee(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A separator is held back until a kept entry follows it. For Copy, separator, Open Link,
// separator, Select All, separator, Inspector: the first separator is confirmed by Select All, the
// second is dropped because no entry was kept since the first, and the third is still waiting at
// the end and goes too. Copy, separator, Select All remain.
void filtrer_menu_contextuel(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> retires;
  bool apres_entree = false;  // the last item kept is an entry, not a separator
  WebKitContextMenuItem* separateur = nullptr;  // a separator kept for now
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (apres_entree) {
        separateur = item;
        apres_entree = false;
      } else {
        retires.push_back(item);
      }
    } else if (action_gardee(webkit_context_menu_item_get_stock_action(item))) {
      apres_entree = true;
      separateur = nullptr;
    } else {
      retires.push_back(item);
    }
  }
  if (separateur) retires.push_back(separateur);
  // Removal waits until the walk is over, because taking items out during it would alter the list
  // that `l` is following.
  for (auto* item : retires) webkit_context_menu_remove(menu, item);
}

gboolean sur_menu_contextuel(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  filtrer_menu_contextuel(menu);
  // TRUE tells WebKit the event is handled, so no menu appears; FALSE lets it show the filtered
  // one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace velto::vue
