#pragma once
#include <cstdint>
#include <vector>

namespace qs::fw {

// An image as rows from the top, four bytes a pixel: red, green, blue, alpha.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace qs::fw
