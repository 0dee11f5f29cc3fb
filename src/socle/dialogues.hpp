// Native dialogs, as the non-graphical code sees them. The window layer
// installs the real ones at start-up (they run on the GUI thread and are
// awaited without blocking it); tests install their own.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "commun/erreurs.hpp"

namespace velto::socle {

struct FiltreFichiers {
  std::string nom;
  std::vector<std::string> extensions;  // without the dot
};

struct OptionsDialogue {
  std::string titre;
  std::vector<FiltreFichiers> filtres;
  std::optional<std::string> dossier_depart;
  std::optional<std::string> nom_propose;  // save dialog
  bool multiple = false;
};

// nullopt: the user cancelled. An error: no answer could be had.
using ReponseChemins = Resultat<std::optional<std::vector<std::string>>>;
using ReponseChemin = Resultat<std::optional<std::string>>;

struct Dialogues {
  std::function<std::future<ReponseChemins>(OptionsDialogue)> ouvrir_fichiers;
  std::function<std::future<ReponseChemins>(OptionsDialogue)> choisir_dossiers;
  std::function<std::future<ReponseChemin>(OptionsDialogue)> enregistrer;
};

// The installed dialogs; each slot is empty until installed.
Dialogues& dialogues();

}  // namespace velto::socle
