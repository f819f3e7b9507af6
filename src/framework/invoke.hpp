#pragma once
// A command call from a page, as the framework hands it to the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qs::fw {

class App;
using AppHandle = std::shared_ptr<App>;

// Answers one call exactly once, from any thread; later answers are dropped.
// Answers travel as JSON text, so fixed records keep their field order.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve_json(std::string value_json) = 0;
  virtual void reject_json(std::string error_json) = 0;

  void resolve(const nlohmann::json& value) { resolve_json(dump(value)); }
  // A fixed record, written in its field order.
  void resolve_record(const nlohmann::ordered_json& value) { resolve_json(dump(value)); }
  void reject(const nlohmann::json& error) { reject_json(dump(error)); }

 private:
  template <class Json>
  static std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
};

using RawBytes = std::vector<std::uint8_t>;

struct Invoke {
  std::string command;
  // The argument object, or a raw byte payload when the page sent bytes.
  std::variant<nlohmann::json, RawBytes> payload = nlohmann::json::object();
  // Taken natively from the calling web view, never from anything the page sent.
  std::string window_label;
  AppHandle app;
  std::shared_ptr<Responder> responder;
};

// Returns whether the name was one of the program's commands.
using InvokeHandler = std::function<bool(Invoke&)>;

}  // namespace qs::fw
