// Which script a node process runs, read from its arguments the way node
// reads them, and the Linux judgement built on it.
#include <algorithm>
#include <array>

#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {
namespace {

// Node's documented options that take a value, which may follow as the next
// argument ("--require hook.cjs") as well as after "=" ("--require=hook.cjs").
constexpr auto kTakesValue = std::to_array<std::string_view>({
    "-C",
    "-r",
    "--allow-fs-read",
    "--allow-fs-write",
    "--build-snapshot-config",
    "--conditions",
    "--cpu-prof-dir",
    "--cpu-prof-interval",
    "--cpu-prof-name",
    "--debug-port",
    "--diagnostic-dir",
    "--disable-proto",
    "--disable-warning",
    "--dns-result-order",
    "--env-file",
    "--env-file-if-exists",
    "--experimental-config-file",
    "--experimental-default-type",
    "--experimental-loader",
    "--experimental-policy",
    "--experimental-sea-config",
    "--heap-prof-dir",
    "--heap-prof-interval",
    "--heap-prof-name",
    "--heapsnapshot-near-heap-limit",
    "--heapsnapshot-signal",
    "--icu-data-dir",
    "--import",
    "--input-type",
    "--inspect-port",
    "--inspect-publish-uid",
    "--loader",
    "--localstorage-file",
    "--max-http-header-size",
    "--network-family-autoselection-attempt-timeout",
    "--openssl-config",
    "--policy-integrity",
    "--redirect-warnings",
    "--report-dir",
    "--report-directory",
    "--report-filename",
    "--report-signal",
    "--require",
    "--secure-heap",
    "--secure-heap-min",
    "--snapshot-blob",
    "--test-concurrency",
    "--test-coverage-exclude",
    "--test-coverage-include",
    "--test-name-pattern",
    "--test-reporter",
    "--test-reporter-destination",
    "--test-shard",
    "--test-skip-pattern",
    "--test-timeout",
    "--title",
    "--tls-cipher-list",
    "--tls-keylog",
    "--trace-event-categories",
    "--trace-event-file-pattern",
    "--trace-require-module",
    "--unhandled-rejections",
    "--use-largepages",
    "--v8-pool-size",
    "--watch-path",
});

// Node's documented options that take no value (a value of --inspect and its
// kin comes only after "="). Every "--no-..." option is one of these too.
constexpr auto kTakesNoValue = std::to_array<std::string_view>({
    "-c",
    "-h",
    "-i",
    "-v",
    "--abort-on-uncaught-exception",
    "--allow-addons",
    "--allow-child-process",
    "--allow-wasi",
    "--allow-worker",
    "--build-snapshot",
    "--check",
    "--completion-bash",
    "--cpu-prof",
    "--disable-wasm-trap-handler",
    "--disallow-code-generation-from-strings",
    "--enable-etw-stack-walking",
    "--enable-fips",
    "--enable-network-family-autoselection",
    "--enable-source-maps",
    "--experimental-detect-module",
    "--experimental-eventsource",
    "--experimental-import-meta-resolve",
    "--experimental-network-imports",
    "--experimental-network-inspection",
    "--experimental-permission",
    "--experimental-print-required-tla",
    "--experimental-require-module",
    "--experimental-strip-types",
    "--experimental-test-coverage",
    "--experimental-test-module-mocks",
    "--experimental-transform-types",
    "--experimental-vm-modules",
    "--experimental-wasm-modules",
    "--experimental-websocket",
    "--expose-gc",
    "--force-context-aware",
    "--force-fips",
    "--force-node-api-uncaught-exceptions-policy",
    "--frozen-intrinsics",
    "--heap-prof",
    "--help",
    "--huge-max-old-generation-size",
    "--insecure-http-parser",
    "--inspect",
    "--inspect-brk",
    "--inspect-wait",
    "--interactive",
    "--interpreted-frames-native-stack",
    "--jitless",
    "--node-memory-debug",
    "--openssl-legacy-provider",
    "--openssl-shared-config",
    "--pending-deprecation",
    "--permission",
    "--preserve-symlinks",
    "--preserve-symlinks-main",
    "--prof",
    "--prof-process",
    "--report-compact",
    "--report-exclude-network",
    "--report-on-fatalerror",
    "--report-on-signal",
    "--report-uncaught-exception",
    "--test",
    "--test-force-exit",
    "--test-only",
    "--throw-deprecation",
    "--tls-max-v1.2",
    "--tls-max-v1.3",
    "--tls-min-v1.0",
    "--tls-min-v1.1",
    "--tls-min-v1.2",
    "--tls-min-v1.3",
    "--trace-atomics-wait",
    "--trace-deprecation",
    "--trace-exit",
    "--trace-promises",
    "--trace-sigint",
    "--trace-sync-io",
    "--trace-tls",
    "--trace-uncaught",
    "--trace-warnings",
    "--track-heap-objects",
    "--use-bundled-ca",
    "--use-openssl-ca",
    "--v8-options",
    "--version",
    "--watch",
    "--watch-preserve-output",
    "--zero-fill-buffers",
});

// Options after which node runs code of its command line or of a package
// file, never a script file.
constexpr auto kRunsNoScript = std::to_array<std::string_view>({"-e", "-p", "-pe", "--eval", "--print", "--run"});

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A script argument as a path, taken from the working folder when relative.
std::optional<std::filesystem::path> node_script(const std::vector<std::string>& argv,
                                                 const std::filesystem::path& working_folder) {
  if (argv.size() < 2 || std::filesystem::path(argv[0]).filename() != "node") return std::nullopt;
  const auto script = node_script_argument(std::span(argv).subspan(1));
  if (!script) return std::nullopt;
  std::filesystem::path candidate(*script);
  if (candidate.is_relative()) candidate = working_folder / candidate;
  return candidate;
}

}  // namespace

std::optional<std::string> node_script_argument(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") return i + 1 < args.size() && !args[i + 1].empty() ? std::optional(args[i + 1]) : std::nullopt;
    // "-" is the script read from standard input.
    if (arg.empty() || arg == "-") return std::nullopt;
    if (arg[0] != '-') return args[i];
    const auto equals = arg.find('=');
    std::string name(arg.substr(0, equals));
    // Node reads "_" in a long option's name as "-".
    if (name.starts_with("--")) std::replace(name.begin() + 2, name.end(), '_', '-');
    if (listed(kRunsNoScript, name)) return std::nullopt;
    if (equals != std::string_view::npos) continue;
    if (listed(kTakesValue, name)) {
      ++i;
      continue;
    }
    if (listed(kTakesNoValue, name) || name.starts_with("--no-")) continue;
    // An option node does not document (a V8 option, a newer node's): the
    // next argument may be its value or the script. A process is never ended
    // on a guess, so this one runs no script that can be told.
    return std::nullopt;
  }
  return std::nullopt;
}

bool runs_engine_script(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                        const std::filesystem::path& script) {
  const auto candidate = node_script(argv, working_folder);
  if (!candidate) return false;
  std::error_code error;
  if (std::filesystem::equivalent(*candidate, script, error)) return true;
  return candidate->lexically_normal() == std::filesystem::absolute(script, error).lexically_normal();
}

bool runs_script_in_folder(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                           const std::filesystem::path& folder) {
  const auto candidate = node_script(argv, working_folder);
  if (!candidate) return false;
  std::error_code error;
  // Through links too: the folder may be reached by another name.
  const auto real_script = std::filesystem::weakly_canonical(*candidate, error);
  const auto real_folder = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const auto inside = real_script.lexically_relative(real_folder);
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

}  // namespace qs::sidecar
