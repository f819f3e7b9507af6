// Times the owner look-up of a debugging-port probe, for bench/run: the fake
// ChatGPT serves its port from a process of its own, and each probe's request
// looks up who accepted it while connected. Prints one JSON object with the
// CPU and wall time of the first look-up and the mean of the later ones, and
// how many processes the machine showed.
//
//   owner_lookup_bench_driver [look-ups]
#include <dirent.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "chatgpt/local_peers.hpp"
#include "net/http_client.hpp"
#include "socket_owners/connection_owner.hpp"
#include "support/ports.hpp"

namespace {

double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double wall_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int processes_on_machine() {
  int count = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
    closedir(proc);
  }
  return count;
}

struct Cost {
  double cpu_us = 0;
  double wall_us = 0;
  bool named = false;
};

Cost one_look_up(std::uint16_t port) {
  Cost cost;
  qs::net::Request request;
  request.port = port;
  request.path = "/json/list";
  request.timeout = std::chrono::seconds(10);
  request.while_connected = [&](const qs::net::ConnectionEnds& ends) {
    const double cpu = thread_cpu_us();
    const double wall = wall_us();
    const auto owners = qs::socket_owners::accepting_processes(ends);
    cost = {thread_cpu_us() - cpu, wall_us() - wall, owners && !owners->empty()};
  };
  (void)qs::net::send(request);
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const int look_ups = argc > 1 ? std::atoi(argv[1]) : 40;
  const auto port = qs::test::unused_port();
  qs::chatgpt::testing::NodeProcess chatgpt("fake_chatgpt.mjs", {"--remote-debugging-port=" + std::to_string(port)});
  if (!qs::chatgpt::testing::wait_for_port(port, true)) {
    std::fprintf(stderr, "the fake ChatGPT did not open its port\n");
    return 1;
  }
  const auto first = one_look_up(port);
  Cost later;
  int named = first.named;
  for (int i = 0; i < look_ups; ++i) {
    const auto cost = one_look_up(port);
    later.cpu_us += cost.cpu_us / look_ups;
    later.wall_us += cost.wall_us / look_ups;
    named += cost.named;
  }
  const nlohmann::json result = {{"processes", processes_on_machine()},
                                 {"lookUps", look_ups + 1},
                                 {"named", named},
                                 {"firstCpuUs", first.cpu_us},
                                 {"firstWallUs", first.wall_us},
                                 {"laterCpuUs", later.cpu_us},
                                 {"laterWallUs", later.wall_us}};
  std::printf("%s\n", result.dump().c_str());
  return named == look_ups + 1 ? 0 : 2;
}
