/*
 * Answers every look with false and reads neither argument; kept_ stays null, as nothing is
 * carried between looks.
 */
#include "sidecar/server_end.hpp"

namespace qs::sidecar {

// Empty, but unique_ptr needs the complete type where the destructor is defined.
struct ServerEndLook::Kept {};

ServerEndLook::ServerEndLook(socket_owners::OwnerTables tables) : tables_(std::move(tables)) {}

ServerEndLook::~ServerEndLook() = default;

bool ServerEndLook::held_by_one_of(const net::ConnectionEnds&, const std::vector<std::uint32_t>&) { return false; }

}  // namespace qs::sidecar
