// A raw icon: its size and straight-alpha RGBA pixels, rows from the top.
#pragma once

#include <string>

namespace velto {

struct IconeBrute {
  int largeur = 32, hauteur = 32;
  std::string rgba;  // 4096 bytes, straight alpha, rows from the top
};

}  // namespace velto
