# Run by `cmake --install` (cmake/Installation.cmake sets its inputs): writes
# the desktop entry with the installed program as its Exec, then installs it.
foreach(dossier VELTO_DOSSIER_PROGRAMME VELTO_DOSSIER_ENTREE)
  if(NOT IS_ABSOLUTE "${${dossier}}")
    set(${dossier} "${CMAKE_INSTALL_PREFIX}/${${dossier}}")
  endif()
endforeach()
set(programme "${VELTO_DOSSIER_PROGRAMME}/${VELTO_NOM_PROGRAMME}")
if(programme MATCHES "[\n\r]")
  message(FATAL_ERROR "the program's path cannot be written in a desktop entry: ${programme}")
endif()
# The path as one quoted Exec argument: inside the quotes `"`, `` ` ``, `$` and
# `\` take a backslash; the value itself escapes each backslash again, and a
# literal percent sign is doubled.
string(REPLACE "\\" "\\\\" argument "${programme}")
string(REGEX REPLACE "([\"`$])" "\\\\\\1" argument "${argument}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "%" "%%" argument "${argument}")
set(VELTO_EXEC "\"${argument}\"")
configure_file("${VELTO_MODELE_ENTREE}" "${VELTO_SORTIE_ENTREE}" @ONLY)
file(INSTALL DESTINATION "${VELTO_DOSSIER_ENTREE}" TYPE FILE FILES "${VELTO_SORTIE_ENTREE}")
