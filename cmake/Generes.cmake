# Sources generated while configuring or building: the settings header, the
# compiled-in trust list and (cmake/Interface.cmake) the embedded interface.

set(VELTO_DOSSIER_GENERE ${CMAKE_BINARY_DIR}/genere)
file(MAKE_DIRECTORY ${VELTO_DOSSIER_GENERE}/velto)
set(VELTO_SOURCES_GENEREES "")

# Runs the command (the arguments after QUOI) once per build folder, to make FICHIER.
function(velto_creer_une_fois fichier quoi)
  if(NOT EXISTS ${fichier})
    execute_process(${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot create ${quoi}")
    endif()
  endif()
endfunction()

if(VELTO_ESSAIS)
  # Test trust anchor and test update key, made once per build folder. Their
  # private halves stay in the build folder for the test scripts.
  set(VELTO_DOSSIER_ESSAIS ${CMAKE_BINARY_DIR}/essais)
  file(MAKE_DIRECTORY ${VELTO_DOSSIER_ESSAIS})
  velto_creer_une_fois(${VELTO_DOSSIER_ESSAIS}/ca.pem "the test CA"
    COMMAND openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
            -keyout ${VELTO_DOSSIER_ESSAIS}/ca.key -out ${VELTO_DOSSIER_ESSAIS}/ca.pem
            -subj "/CN=VeltoSuite Test CA"
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  velto_creer_une_fois(${VELTO_DOSSIER_ESSAIS}/maj.pub "the test update key"
    COMMAND minisign -G -W -p ${VELTO_DOSSIER_ESSAIS}/maj.pub -s ${VELTO_DOSSIER_ESSAIS}/maj.key)
  if(VELTO_CLE_PUBLIQUE_MISES_A_JOUR STREQUAL "")
    execute_process(COMMAND base64 -w0 ${VELTO_DOSSIER_ESSAIS}/maj.pub
      OUTPUT_VARIABLE cle OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(VELTO_CLE_PUBLIQUE_MISES_A_JOUR "${cle}" CACHE STRING "" FORCE)
  endif()
  # Test key pair of the old-mail import service; the private half stays here
  # for the opener of the tests.
  velto_creer_une_fois(${VELTO_DOSSIER_ESSAIS}/service.key "the test key of the import service"
    COMMAND openssl genpkey -algorithm X25519 -out ${VELTO_DOSSIER_ESSAIS}/service.key)
  if(VELTO_CLE_PUBLIQUE_SERVICE_IMPORT STREQUAL "")
    execute_process(
      COMMAND openssl pkey -in ${VELTO_DOSSIER_ESSAIS}/service.key -pubout -outform DER
      COMMAND tail -c 32
      COMMAND base64 -w0
      OUTPUT_VARIABLE cle RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot read the test key of the import service")
    endif()
    set(VELTO_CLE_PUBLIQUE_SERVICE_IMPORT "${cle}" CACHE STRING "" FORCE)
  endif()
endif()
velto_verifier_reglages_scellement()

set(VELTO_ESSAIS_CPP 0)
if(VELTO_ESSAIS)
  set(VELTO_ESSAIS_CPP 1)
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/reglages.hpp.in ${VELTO_DOSSIER_GENERE}/velto/reglages.hpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/reglages_cles.cpp.in ${VELTO_DOSSIER_GENERE}/reglages_cles.cpp @ONLY)
list(APPEND VELTO_SOURCES_GENEREES ${VELTO_DOSSIER_GENERE}/reglages_cles.cpp)

# Writes SORTIE (a generated source) holding the text of the variable VARIABLE
# whole, as ESPACE::FONCTION() -> std::string_view, in a raw string closed by
# MARQUE, and adds it to the generated sources.
function(velto_texte_embarque sortie entete espace fonction marque variable)
  if("${${variable}}" MATCHES "\\)${marque}\"")
    message(FATAL_ERROR "${sortie}: the text holds the end mark of its embedding")
  endif()
  file(WRITE ${VELTO_DOSSIER_GENERE}/${sortie}.tmp
    "// Generated at configure time; do not edit.\n#include \"${entete}\"\n"
    "namespace ${espace} {\nstd::string_view ${fonction}() {\n"
    "  static constexpr char texte[] = R\"${marque}(${${variable}})${marque}\";\n"
    "  return std::string_view(texte, sizeof(texte) - 1);\n}\n}\n")
  configure_file(${VELTO_DOSSIER_GENERE}/${sortie}.tmp ${VELTO_DOSSIER_GENERE}/${sortie} COPYONLY)
  set(VELTO_SOURCES_GENEREES ${VELTO_SOURCES_GENEREES} ${VELTO_DOSSIER_GENERE}/${sortie} PARENT_SCOPE)
endfunction()

# Compiled-in roots for mail, ManageSieve, old-mail and the shared HTTP client:
# Debian's public root list, plus the test CA in test builds only.
set(VELTO_RACINES_SYSTEME /etc/ssl/certs/ca-certificates.crt)
file(READ ${VELTO_RACINES_SYSTEME} racines)
if(VELTO_ESSAIS)
  file(READ ${VELTO_DOSSIER_ESSAIS}/ca.pem ca_essai)
  string(APPEND racines "\n${ca_essai}")
endif()
velto_texte_embarque(racines.cpp commun/racines.hpp velto racines_integrees_pem PEM racines)

add_custom_target(velto_generes)
if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/Interface.cmake)
  include(${CMAKE_SOURCE_DIR}/cmake/Interface.cmake)
endif()

# The old-mail provider table, embedded whole (final newline included).
set(VELTO_TABLE_FOURNISSEURS ${CMAKE_SOURCE_DIR}/src/anciens_mails/fournisseurs-anciens-mails.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELTO_TABLE_FOURNISSEURS})
file(READ ${VELTO_TABLE_FOURNISSEURS} table_fournisseurs)
velto_texte_embarque(table_fournisseurs.cpp anciens_mails/mod.hpp velto::anciens_mails texte_table_fournisseurs
  TABLE table_fournisseurs)
