#pragma once
// Engine folders whose server.mjs is not the engine process itself (see
// engine_shapes/): the fake engine runs in a wrapper's child, in a child
// handed the listening server, or in a cluster's worker.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/files.hpp"

namespace qs::test {

enum class EngineShape { Wrapper, HandedServer, ClusterWorker };

inline const char* shape_name(EngineShape shape) {
  switch (shape) {
    case EngineShape::Wrapper: return "Wrapper";
    case EngineShape::HandedServer: return "HandedServer";
    case EngineShape::ClusterWorker: return "ClusterWorker";
  }
  return "";
}

// Writes server.mjs (and the script its child runs) into the engine folder.
inline void write_engine_shape(const std::filesystem::path& engine_folder, EngineShape shape) {
  const auto fakes = std::filesystem::path(QS_TESTS_DIR) / "fakes";
  const auto import_of = [&](const std::filesystem::path& file) {
    return "import " + nlohmann::json("file://" + file.string()).dump() + ";\n";
  };
  switch (shape) {
    case EngineShape::Wrapper:
      write_text(engine_folder / "server.mjs", import_of(fakes / "engine_shapes" / "wrapper.mjs"));
      write_text(engine_folder / "real.mjs", import_of(fakes / "fake_engine.mjs"));
      break;
    case EngineShape::HandedServer:
      write_text(engine_folder / "server.mjs", import_of(fakes / "engine_shapes" / "handing_parent.mjs"));
      write_text(engine_folder / "handed.mjs", import_of(fakes / "engine_shapes" / "handed_child.mjs"));
      break;
    case EngineShape::ClusterWorker:
      write_text(engine_folder / "server.mjs", import_of(fakes / "engine_shapes" / "cluster.mjs"));
      break;
  }
}

}  // namespace qs::test
