// The vault's fixed byte labels: part of the formats exchanged between devices,
// so never changed once released.
#pragma once

#include <string_view>

namespace velto::coffre {

// Associated data of the cloud copy "coffre.bin", before the vault identity.
inline constexpr std::string_view ETIQUETTE_PARTAGE = "QVZ1|partage|";
// Message of the key check value `verif`.
inline constexpr std::string_view ETIQUETTE_VERIF = "veltosuite|coffre|verification-de-cle|v01|";
// Prefixed to the secret for the check value of recovery codes.
inline constexpr std::string_view ETIQUETTE_CONTROLE_FEUILLE = "veltosuite|coffre|controle-feuille|v1|";
// Prefixed to the secret for the check value of pairing codes.
inline constexpr std::string_view ETIQUETTE_CONTROLE_APPAIRAGE = "veltosuite|appairage|controle";
// Prefixed to the pairing secret for the pairing name.
inline constexpr std::string_view ETIQUETTE_NOM_APPAIRAGE = "veltosuite|coffre|nom-appairage|v1|";
// HKDF-SHA256 salt and info of the pairing key.
inline constexpr std::string_view SEL_CLE_APPAIRAGE = "veltosuite|sel|v1";
inline constexpr std::string_view INFO_CLE_APPAIRAGE = "appairage";

}  // namespace velto::coffre
