#include "sidecar/server_end.hpp"

namespace qs::sidecar {

bool server_end_held_by_one_of(const net::ConnectionEnds&, const std::vector<std::uint32_t>&) { return false; }

}  // namespace qs::sidecar
