# Settings of the build. Each has a product value and a test value; a test build
# (VELTO_ESSAIS=ON) takes the test values unless the caller set the variable.

function(velto_reglage nom produit essai doc)
  if(VELTO_ESSAIS)
    set(defaut "${essai}")
  else()
    set(defaut "${produit}")
  endif()
  if(NOT DEFINED ${nom})
    set(${nom} "${defaut}" CACHE STRING "${doc}")
  endif()
  list(APPEND VELTO_REGLAGES ${nom})
  set(VELTO_REGLAGES "${VELTO_REGLAGES}" PARENT_SCOPE)
endfunction()

# Cached settings keep the values of the mode they were first configured in:
# switching an existing build folder between test and release would let test
# values reach a release build.
if(VELTO_ESSAIS)
  set(velto_mode essais)
else()
  set(velto_mode publication)
endif()
if(DEFINED VELTO_ESSAIS_CONFIGURE AND NOT VELTO_ESSAIS_CONFIGURE STREQUAL velto_mode)
  message(FATAL_ERROR "VELTO_ESSAIS changed in an existing build folder: configure a new folder instead")
endif()
set(VELTO_ESSAIS_CONFIGURE "${velto_mode}" CACHE INTERNAL "")

set(VELTO_REGLAGES "")
velto_reglage(VELTO_DOMAINE_CLOUD "veltocloud.fr" "nuage.test" "Cloud service domain")
velto_reglage(VELTO_DOMAINE_SUITE "veltosuite.fr" "velto.test" "Suite domain (site, account, API, update hosts)")
velto_reglage(VELTO_DOMAINE_MAIL "veltomail.fr" "courriel.test" "Mail service domain")
velto_reglage(VELTO_HOTE_MAIL "mail.veltomail.fr" "mail.courriel.test" "IMAP, submission and ManageSieve host")
velto_reglage(VELTO_HOTE_COMPTE "compte.veltosuite.fr" "compte.velto.test" "Account host of the old-mail import service")
velto_reglage(VELTO_HOTE_MISES_A_JOUR "maj.veltosuite.fr" "maj.velto.test" "Update host")
velto_reglage(VELTO_HOTE_CLOUD "cloud.veltocloud.fr" "cloud.nuage.test" "Cloud host named in the content policy")
velto_reglage(VELTO_HOTE_API "api.veltosuite.fr" "api.velto.test" "API host named in the content policy")
velto_reglage(VELTO_SITE_SUITE "veltosuite.fr" "velto.test" "Web site of the suite named in the content policy")
velto_reglage(VELTO_HOTE_SUPPORT "support.veltosuite.fr" "support.velto.test" "Support host named in the content policy")
velto_reglage(VELTO_HOTE_ACTIFS "asset.localhost" "asset.localhost" "Host of the asset scheme")
velto_reglage(VELTO_HOTE_IPC "ipc.localhost" "ipc.localhost" "Host of the bridge scheme")
velto_reglage(VELTO_TELEPHONE_SUPPORT "01 89 71 20 20" "01 00 00 00 00" "Support telephone number")
# The maker's town and the product's web domain, printed in the recovery sheet's footer.
velto_reglage(VELTO_VILLE_EDITEUR "Paris" "Essaiville" "Maker's town printed on the recovery sheet")
velto_reglage(VELTO_DOMAINE_WEB "veltosuite.fr" "velto.test" "Product web domain printed on the recovery sheet")
# The updater's minisign public key (base64 of the key file). A test build uses
# a key made when the build is configured, so that tests can sign packages.
velto_reglage(VELTO_CLE_PUBLIQUE_MISES_A_JOUR
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTdDMkJBMUFCMUY3M0JEQQpSV1RhTy9leEdyckNGNEt6T3lNc3huMzFjQ1R5eklJbE9uN0lVWFEvWnVKR015NVJUeXJsODFxMQo="
  "" "Updater minisign public key, base64 of the key file")
# The largest update package the updater downloads, in bytes (512 MiB).
velto_reglage(VELTO_TAILLE_MAX_MISE_A_JOUR "536870912" "536870912"
  "Largest update package the updater downloads, in bytes")
velto_reglage(VELTO_DOSSIER_INTERFACE "${CMAKE_SOURCE_DIR}/interface" "${CMAKE_SOURCE_DIR}/interface"
  "Built web interface folder embedded into the program")
# Sealing of passwords for the old-mail import service: the service's X25519
# public key (44-character standard base64) and the two labels of its opening
# routine (27 and 39 ASCII bytes). A release build has no values until the
# service's owners give them, and then answers every import request with the
# generic failure. A test build makes its own key pair when configured.
velto_reglage(VELTO_CLE_PUBLIQUE_SERVICE_IMPORT "" ""
  "Import service X25519 public key, standard base64 of its 32 bytes")
velto_reglage(VELTO_ETIQUETTE_DOMAINE_SCELLEMENT "" "velto-essai-anciens-mails-1"
  "Domain label of the password sealing (27 ASCII bytes)")
velto_reglage(VELTO_ETIQUETTE_CLE_SCELLEMENT "" "velto-essai-anciens-mails-cle-mot-passe"
  "Key label of the password sealing (39 ASCII bytes)")

# The forms of the sealing settings; an empty value is allowed (no service yet).
function(velto_verifier_reglages_scellement)
  if(NOT VELTO_CLE_PUBLIQUE_SERVICE_IMPORT STREQUAL ""
     AND NOT VELTO_CLE_PUBLIQUE_SERVICE_IMPORT MATCHES "^[A-Za-z0-9+/]+=$")
    message(FATAL_ERROR "VELTO_CLE_PUBLIQUE_SERVICE_IMPORT is not standard base64")
  endif()
  string(LENGTH "${VELTO_CLE_PUBLIQUE_SERVICE_IMPORT}" n)
  if(NOT n EQUAL 0 AND NOT n EQUAL 44)
    message(FATAL_ERROR "VELTO_CLE_PUBLIQUE_SERVICE_IMPORT must be 44 characters, not ${n}")
  endif()
  foreach(reglage_longueur VELTO_ETIQUETTE_DOMAINE_SCELLEMENT:27 VELTO_ETIQUETTE_CLE_SCELLEMENT:39)
    string(REPLACE ":" ";" paire "${reglage_longueur}")
    list(GET paire 0 nom)
    list(GET paire 1 attendu)
    string(LENGTH "${${nom}}" n)
    if(n EQUAL 0)
      continue()
    endif()
    if(NOT n EQUAL attendu OR NOT "${${nom}}" MATCHES "^[!-~]+$")
      message(FATAL_ERROR "${nom} must be ${attendu} printable ASCII bytes")
    endif()
  endforeach()
endfunction()
# The 50-byte ASCII label from which the mail copy derives its fingerprint key;
# it must never change for an installation (the copy would no longer find its rows).
velto_reglage(VELTO_ETIQUETTE_EMPREINTES "fr.veltosuite.desktop/cache-mail/empreintes/v00001"
  "fr.veltosuite.desktop/cache-mail/empreintes/v00001" "Label of the mail copy's fingerprint key (50 ASCII bytes)")
string(LENGTH "${VELTO_ETIQUETTE_EMPREINTES}" velto_longueur_etiquette)
if(NOT velto_longueur_etiquette EQUAL 50 OR NOT VELTO_ETIQUETTE_EMPREINTES MATCHES "^[ -~]+$"
   OR VELTO_ETIQUETTE_EMPREINTES MATCHES "[\"\\]")
  message(FATAL_ERROR "VELTO_ETIQUETTE_EMPREINTES must be 50 printable ASCII bytes, without quote or backslash")
endif()
# The two browser extensions allowed to start the vault's host (32 letters
# a-p each), in the order of the manifests' allowed_origins. A test build
# allows two test identifiers; tests/integration/hote_natif.sh uses the first.
velto_reglage(VELTO_EXTENSION_COFFRE_1 "gnkfbdplmoaehkcjdmifpbeolnhacgkb" "abcdefghijklmnopabcdefghijklmnop"
  "First browser extension allowed to start the vault's host")
velto_reglage(VELTO_EXTENSION_COFFRE_2 "hdlpcmoejbnagfikkpbdhmcjaolefgin" "ponmlkjihgfedcbaponmlkjihgfedcba"
  "Second browser extension allowed to start the vault's host")
foreach(velto_extension VELTO_EXTENSION_COFFRE_1 VELTO_EXTENSION_COFFRE_2)
  if(NOT "${${velto_extension}}" MATCHES "^[a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p][a-p]$")
    message(FATAL_ERROR "${velto_extension} must be 32 letters from a to p")
  endif()
endforeach()
