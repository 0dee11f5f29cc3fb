// The page side of the drag region, injected at document start into the top
// frame of the application's own pages after the bridge.
#pragma once

namespace velto::vue {

// A primary press on an element marked data-drag-region (or a descendant that
// is not interactive) moves the window; a double press toggles its maximized
// state. Elsewhere presses, and so text selection, are left to the page.
inline constexpr const char* SCRIPT_REGION_GLISSER = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "velto:" || location.host !== "localhost") return;
  const INTERACTIFS = "a, button, input, select, textarea, label, [contenteditable], [role=button], [data-no-drag]";

  function dansRegion(cible) {
    for (let n = cible; n && n.nodeType === Node.ELEMENT_NODE; n = n.parentElement) {
      if (n.matches(INTERACTIFS)) return false;
      if (n.hasAttribute("data-drag-region")) return true;
    }
    return false;
  }

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !dansRegion(e.target) || !window.velto) return;
    let operation;
    if (e.detail === 1) operation = "plugin:window|start_dragging";
    else if (e.detail === 2) operation = "plugin:window|internal_toggle_maximize";
    else return;
    e.preventDefault();
    window.velto.invoke(operation, {}).catch(() => {});
  });
})();)JS";

}  // namespace velto::vue
