# The embedded interface: the generator turns the interface folder
# (VELTO_DOSSIER_INTERFACE) into a table of brotli streams, a perfect-hash
# index and the script hashes of the content policy, compiled into the core
# library. Any change in the folder runs it again.

set(VELTO_ICONE_FENETRE ${CMAKE_SOURCE_DIR}/configuration/icone-fenetre-32.rgba)
set(velto_dossier_table ${VELTO_DOSSIER_GENERE}/interface)
file(GLOB_RECURSE velto_fichiers_interface CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${VELTO_DOSSIER_INTERFACE}/*)
# The list of files itself is an input: removing a file changes no remaining
# file, but it changes this list (rewritten only when it differs).
string(REPLACE ";" "\n" velto_liste_interface "${velto_fichiers_interface}")
file(CONFIGURE OUTPUT ${velto_dossier_table}/fichiers.txt CONTENT "${velto_liste_interface}\n" @ONLY)
set(velto_sorties_interface
  ${velto_dossier_table}/table_interface.cpp
  ${velto_dossier_table}/flux_interface.S
  ${velto_dossier_table}/flux_interface.bin)
add_custom_command(
  OUTPUT ${velto_sorties_interface}
  COMMAND velto_generateur_interface
          --interface ${VELTO_DOSSIER_INTERFACE}
          --icone ${VELTO_ICONE_FENETRE}
          --sortie ${velto_dossier_table}
  DEPENDS velto_generateur_interface ${velto_fichiers_interface} ${VELTO_ICONE_FENETRE}
          ${velto_dossier_table}/fichiers.txt
  COMMENT "Embedding the interface folder ${VELTO_DOSSIER_INTERFACE}"
  VERBATIM)
add_custom_target(velto_interface_generee DEPENDS ${velto_sorties_interface})
add_dependencies(velto_generes velto_interface_generee)
list(APPEND VELTO_SOURCES_GENEREES
  ${velto_dossier_table}/table_interface.cpp
  ${velto_dossier_table}/flux_interface.S)
set_source_files_properties(${velto_dossier_table}/flux_interface.S PROPERTIES
  OBJECT_DEPENDS ${velto_dossier_table}/flux_interface.bin)

# The unit tests build tables of their own with the generator's construction
# and compare the compiled-in table with the folder it came from (named by
# tests/chemins_essais.cpp.in). The test target is made later, in tests/,
# hence the deferred call.
function(velto_lier_essais_interface)
  if(TARGET velto_tests_unitaires)
    target_link_libraries(velto_tests_unitaires PRIVATE velto_construction_interface)
  endif()
endfunction()
cmake_language(DEFER CALL velto_lier_essais_interface)
