#include "sidecar/server_end.hpp"

namespace qs::sidecar {

bool ServerEndLook::held_by_one_of(const net::ConnectionEnds&, const std::vector<std::uint32_t>&) { return false; }

}  // namespace qs::sidecar
