// Monitors as the interface sees them: name, geometry, work area and scale.
#include "vue/application.hpp"
#include "vue/interne.hpp"

namespace velto::vue {

namespace {

// Describes a monitor as JSON, its full geometry and its work area going through the same
// rectangle helper with the monitor's scale.
Json rectangle(const GdkRectangle& r, int echelle) {
  return Json{{"position", point_json(r.x, r.y, echelle)}, {"size", taille_json(r.width, r.height, echelle)}};
}

}  // namespace

Json ecran_json(GdkMonitor* ecran) {
  if (!ecran) return Json(nullptr);
  int echelle = gdk_monitor_get_scale_factor(ecran);
  GdkRectangle geometrie, travail;
  gdk_monitor_get_geometry(ecran, &geometrie);
  gdk_monitor_get_workarea(ecran, &travail);
  const char* modele = gdk_monitor_get_model(ecran);
  Json r = Json::object();
  r["name"] = modele ? Json(modele) : Json(nullptr);
  // Merged at the top level, so "position" and "size" sit beside "name", while the work area keeps
  // its own nested object.
  r.update(rectangle(geometrie, echelle));
  r["workArea"] = rectangle(travail, echelle);
  r["scaleFactor"] = static_cast<double>(echelle);
  return r;
}

}  // namespace velto::vue
