# What `cmake --install` puts on the system, under the usual folders of the
# prefix: the program, its desktop entry, the application icon at each size of
# the hicolor theme (scaled at build time from the 512 px drawing of
# configuration/) and its AppStream description. The pieces name each other:
# - the desktop entry is VeltoSuite.desktop, the product name followed by
#   ".desktop": the launcher badge and the autostart entry use that name, and
#   the notifications name it in their "desktop-entry" hint;
# - its icon is the program's file name, the icon name the new-mail
#   notifications give;
# - its StartupWMClass is the program's file name too, which GTK takes as the
#   window's instance name (X11) and application id (Wayland);
# - the AppStream id is the application identifier, launching that entry.
include(GNUInstallDirs)

set(VELTO_NOM_PROGRAMME veltosuite)
set(VELTO_IDENTIFIANT fr.veltosuite.desktop)
set(VELTO_ENTREE_BUREAU VeltoSuite.desktop)
set(VELTO_NOM_ICONE ${VELTO_NOM_PROGRAMME})
set(VELTO_CLASSE_FENETRE ${VELTO_NOM_PROGRAMME})
set_target_properties(veltosuite PROPERTIES OUTPUT_NAME ${VELTO_NOM_PROGRAMME})

# The icon theme's sizes, from the one drawing.
set(VELTO_ICONE_APPLICATION ${CMAKE_SOURCE_DIR}/configuration/icone-application-512.png)
set(VELTO_TAILLES_ICONES 16 24 32 48 64 128 256 512)
set(velto_dossier_icones ${CMAKE_BINARY_DIR}/icones)
set(velto_fichiers_icones "")
foreach(t ${VELTO_TAILLES_ICONES})
  list(APPEND velto_fichiers_icones ${velto_dossier_icones}/${t}x${t}/apps/${VELTO_NOM_ICONE}.png)
endforeach()
add_custom_command(
  OUTPUT ${velto_fichiers_icones}
  COMMAND velto_icones_theme ${VELTO_ICONE_APPLICATION} ${velto_dossier_icones} ${VELTO_NOM_ICONE}
          ${VELTO_TAILLES_ICONES}
  DEPENDS velto_icones_theme ${VELTO_ICONE_APPLICATION}
  COMMENT "Scaling the application icon to the icon theme's sizes"
  VERBATIM)
add_custom_target(velto_icones ALL DEPENDS ${velto_fichiers_icones})

set(velto_dossier_installation ${CMAKE_BINARY_DIR}/installation)
configure_file(${CMAKE_SOURCE_DIR}/configuration/fr.veltosuite.desktop.metainfo.xml.in
  ${velto_dossier_installation}/${VELTO_IDENTIFIANT}.metainfo.xml @ONLY)
# The entry's model, kept in the build folder for the install step.
configure_file(${CMAKE_SOURCE_DIR}/configuration/VeltoSuite.desktop.in
  ${velto_dossier_installation}/${VELTO_ENTREE_BUREAU}.in COPYONLY)

install(TARGETS veltosuite RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(t ${VELTO_TAILLES_ICONES})
  install(FILES ${velto_dossier_icones}/${t}x${t}/apps/${VELTO_NOM_ICONE}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${t}x${t}/apps)
endforeach()
install(FILES ${velto_dossier_installation}/${VELTO_IDENTIFIANT}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The desktop entry's Exec names the installed program, whose folder is known
# only when installing (`cmake --install --prefix` may change it): the entry is
# written then, by cmake/EntreeBureau.cmake.
install(CODE "
  set(VELTO_MODELE_ENTREE \"${velto_dossier_installation}/${VELTO_ENTREE_BUREAU}.in\")
  set(VELTO_SORTIE_ENTREE \"${velto_dossier_installation}/${VELTO_ENTREE_BUREAU}\")
  set(VELTO_DOSSIER_PROGRAMME \"${CMAKE_INSTALL_BINDIR}\")
  set(VELTO_DOSSIER_ENTREE \"${CMAKE_INSTALL_DATADIR}/applications\")
  set(VELTO_NOM_PROGRAMME \"${VELTO_NOM_PROGRAMME}\")
  set(VELTO_NOM_ICONE \"${VELTO_NOM_ICONE}\")
  set(VELTO_CLASSE_FENETRE \"${VELTO_CLASSE_FENETRE}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/EntreeBureau.cmake)
