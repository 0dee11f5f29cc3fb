# Floors: each folder of src/ adds its sources from its own CMakeLists.txt by one
# velto_etage call, which also names the folders its files may include.
#
# velto_etage(FOLDER UTILISE folder...
#             [DANS library]                       velto_noyau unless said
#             [ENTREE file... ENTREE_UTILISE folder...]
#             [CROISES a:b...])
#
# FOLDER is the folder's path below src/ (a floor, "mail", or one of its rooms,
# "mail/imap"); it may always include itself. UTILISE names exactly the folders
# of src/ it may include besides: naming a floor does not open its rooms. The
# files of ENTREE stay out of the library (the program's own entry, compiled
# into its executable) and may include ENTREE_UTILISE besides. CROISES names
# two files of the folder (by name, without extension) that include each other
# today: tolerated until they are split, never added to.
#
# Nothing here changes the build: the sources are handed to their library in
# the order one glob over every folder gives (velto_sources_etage), and the
# floors are written to etages.txt in the build folder, which the `etages` test
# holds the includes of src/ and the README's floor table against.

function(velto_etage nom)
  cmake_parse_arguments(E "" "DANS" "UTILISE;ENTREE;ENTREE_UTILISE;CROISES" ${ARGN})
  file(RELATIVE_PATH dossier ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT nom STREQUAL dossier)
    message(FATAL_ERROR "velto_etage(${nom}) called from src/${dossier}/")
  endif()
  if(E_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velto_etage(${nom}): unknown arguments ${E_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT E_DANS)
    set(E_DANS velto_noyau)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(entree ${E_ENTREE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${entree})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELTO_SOURCES_${E_DANS} ${sources})
  # One tab-separated line: folder, library, may include, entry files, the
  # entry files may include besides, pairs tolerated.
  set(champs ${nom} ${E_DANS})
  foreach(liste UTILISE ENTREE ENTREE_UTILISE CROISES)
    list(JOIN E_${liste} " " texte)
    list(APPEND champs "${texte}")
  endforeach()
  list(JOIN champs "\t" ligne)
  set_property(GLOBAL APPEND PROPERTY VELTO_ETAGES "${ligne}")
endfunction()

# The sources every floor gave LIBRARY, sorted as one glob over their folders
# would list them, into VARIABLE.
function(velto_sources_etage bibliotheque variable)
  get_property(sources GLOBAL PROPERTY VELTO_SOURCES_${bibliotheque})
  list(SORT sources)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# Writes the floors to etages.txt in the build folder (rewritten only when it changes).
function(velto_ecrire_etages)
  get_property(lignes GLOBAL PROPERTY VELTO_ETAGES)
  list(JOIN lignes "\n" contenu)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/etages.txt CONTENT "${contenu}\n" @ONLY)
endfunction()
