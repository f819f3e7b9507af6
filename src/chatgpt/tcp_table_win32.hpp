#pragma once
// The rows of the Windows TCP tables with their owning process ids.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "chatgpt/tcp_rows.hpp"

namespace qs::chatgpt {

std::vector<TcpRow> rows_of(const MIB_TCPTABLE_OWNER_PID& table);
std::vector<TcpRow> rows_of(const MIB_TCP6TABLE_OWNER_PID& table);

}  // namespace qs::chatgpt
