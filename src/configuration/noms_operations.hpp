// The names under which the interface calls the window layer's operations,
// "{plugin}|{operation}", and the grant table's "facility:operation" each
// stands for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::configuration {

struct NomOperation {
  std::string_view greffon;    // "window"
  std::string_view operation;  // "minimize"
  std::string_view facilite;   // "fenetres"
  std::string_view nom;        // "minimiser"
};

// Every operation the layer knows, granted or not, facility by facility.
const std::vector<NomOperation>& noms_operations();

// "{plugin}|{operation}" → "facility:operation"; empty when the name is
// unknown.
std::string operation_de_greffon(std::string_view operation);

// "facility:operation" → "{plugin}|{operation}"; empty when unknown.
std::string greffon_de_operation(std::string_view operation);

}  // namespace velto::configuration
