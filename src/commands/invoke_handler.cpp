/*
 * Looks up a page's command by name, runs it on the delivering thread or as a task, and sends its
 * value or error back. A table ties each name to the place it runs and to a small adapter
 * function. The adapter reads the inputs, calls the command proper and turns the outcome into a
 * Reply. Only dispatch chooses the thread and only respond uses the responder, so adapters just
 * return their Reply.
 */
#include "commands/invoke_handler.hpp"

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "chatgpt/supervisor.hpp"
#include "commands/arguments.hpp"
#include "commands/forwarding.hpp"
#include "commands/links.hpp"
#include "commands/state_commands.hpp"
#include "commands/state_reply.hpp"
#include "framework/app.hpp"
#include "sidecar/supervisor.hpp"
#include "state/backend.hpp"

namespace qs::commands {
namespace {

// A command's answer: the value to resolve with, or the error text to reject with.
// Ordered, so fixed records keep their field order on the way to the page.
using Reply = std::expected<json::OrderedJson, std::string>;

// Tells dispatch whether to run the command before it returns or to hand it to the runtime.
enum class Runs { AtOnce, Task };

// One row of the command table. `run` is a plain function pointer, so an adapter cannot carry
// state: what it needs comes in through the call or the options.
struct Command {
  std::string_view name;
  Runs runs;
  Reply (*run)(const fw::Invoke& call, const CommandOptions& options);
};

// Stops reading inputs at the first failure; the command does not run.
#define QS_READ_OR_ANSWER(name, expression) \
  auto name = (expression);                 \
  if (!name) return std::unexpected(name.error().message)

Reply answer(const Result<json::Json>& result) {
  if (!result) return std::unexpected(result.error().message);
  // Sorted keys stay sorted in the ordered copy.
  return json::OrderedJson(*result);
}

// For commands with nothing to hand back: success resolves with null.
Reply answer(const Result<>& result) {
  if (!result) return std::unexpected(result.error().message);
  return json::OrderedJson(nullptr);
}

// The framework's URL opener; the call holds the application for as long as it runs.
UrlOpener opener_of(fw::App& app) {
  return [&app](std::string_view url) { return app.open_url(url); };
}

// The package's own version text wins; without it the three numbers are joined, so 1, 4 and 2 give
// 1.4.2.
std::string version_of(const fw::App& app) {
  const auto& package = app.context().package;
  if (!package.version_text.empty()) return package.version_text;
  return std::to_string(package.version.major) + "." + std::to_string(package.version.minor) + "." +
         std::to_string(package.version.patch);
}

// --- state and switches (tasks)

json::OrderedJson reply_of(json::OrderedJson record) { return record; }

Reply run_get_state(const fw::Invoke& call, const CommandOptions&) {
  QS_READ_OR_ANSWER(backend, read_backend(call));
  // The lambda below captures this reference, not a copy; the local `backend` keeps the Backend
  // alive until the reply is built.
  const auto& engine = *(*backend)->sidecar;
  return reply_of(to_json(get_state(**backend, [&engine] { return sidecar::sidecar_status_json(engine.sidecar_status()); })));
}

// The setter is a template argument, so each switch becomes a function of its own that fits the
// table's pointer type. `enabled` is read first: if it and the Backend are both missing, the page
// hears about the argument. The setter runs only when both reads succeed.
template <void (*Setter)(bool, const state::Backend&, std::uint16_t)>
Reply run_switch(const fw::Invoke& call, const CommandOptions& options) {
  QS_READ_OR_ANSWER(enabled, read_bool(call, "enabled"));
  QS_READ_OR_ANSWER(backend, read_backend(call));
  Setter(*enabled, **backend, options.engine_port);
  return json::OrderedJson(nullptr);
}

Reply run_refresh_chatgpt(const fw::Invoke& call, const CommandOptions&) {
  QS_READ_OR_ANSWER(backend, read_backend(call));
  // read_backend succeeds only when the call has an application, so `call.app` can be used here.
  return reply_of(chatgpt::to_json(refresh_chatgpt(**backend, call.app->runtime())));
}

// --- engine requests (tasks)

// The page's data goes only to the engine our supervisor started.
EngineCheck engine_check(const fw::Invoke& call) { return engine_check_of(state::backend_state(*call.app).get()); }

// The engine adapters do not stop at a missing Backend themselves: engine_check then yields a
// check that answers every connection with a refusal.
Reply run_get_activity(const fw::Invoke& call, const CommandOptions& options) {
  return answer(get_activity(options.engine_port, engine_check(call)));
}

Reply run_model_test(const fw::Invoke& call, const CommandOptions& options) {
  // read_value accepts any JSON, null included, so the shape of the query is left for the engine
  // to judge.
  QS_READ_OR_ANSWER(query, read_value(call, "query"));
  return answer(model_test(*query, options.engine_port, engine_check(call)));
}

Reply run_model_status(const fw::Invoke& call, const CommandOptions& options) {
  QS_READ_OR_ANSWER(query, read_value(call, "query"));
  return answer(model_status(*query, options.engine_port, engine_check(call)));
}

Reply run_set_entities(const fw::Invoke& call, const CommandOptions& options) {
  QS_READ_OR_ANSWER(list, read_value(call, "list"));
  return answer(set_entities(*list, options.engine_port, engine_check(call)));
}

Reply run_set_detection(const fw::Invoke& call, const CommandOptions& options) {
  QS_READ_OR_ANSWER(patch, read_value(call, "patch"));
  return answer(set_detection(*patch, options.engine_port, engine_check(call)));
}

Reply run_get_desktop_features(const fw::Invoke& call, const CommandOptions& options) {
  return answer(get_desktop_features(options.engine_port, engine_check(call)));
}

Reply run_clear_session(const fw::Invoke& call, const CommandOptions& options) {
  return answer(clear_session(options.engine_port, engine_check(call)));
}

// --- at once, on the delivering thread

Reply run_open_url(const fw::Invoke& call, const CommandOptions&) {
  // Only the JSON type is tested here; open_url decides which schemes may be opened.
  QS_READ_OR_ANSWER(url, read_string(call, "url"));
  return answer(open_url(opener_of(*call.app), *url));
}

Reply run_request_pro(const fw::Invoke& call, const CommandOptions&) {
  return answer(request_pro(opener_of(*call.app), version_of(*call.app)));
}

Reply run_send_feedback(const fw::Invoke& call, const CommandOptions&) {
  return answer(send_feedback(opener_of(*call.app), version_of(*call.app)));
}

// Runs on the delivering thread, which is held until the setting call returns.
Reply run_set_launch_at_login(const fw::Invoke& call, const CommandOptions&) {
  QS_READ_OR_ANSWER(enabled, read_bool(call, "enabled"));
  QS_READ_OR_ANSWER(backend, read_backend(call));
  set_launch_at_login(*enabled, **backend);
  return json::OrderedJson(nullptr);
}

Reply run_grant_accessibility(const fw::Invoke& call, const CommandOptions&) {
  QS_READ_OR_ANSWER(backend, read_backend(call));
  grant_accessibility(**backend);
  return json::OrderedJson(nullptr);
}

// The quit sequence; without a Backend it only exits. The exit is asked for
// before the answer, so the page may never see it.
Reply run_quit(const fw::Invoke& call, const CommandOptions&) {
  // The local pointer keeps the Backend alive through both steps. ChatGPT is closed before the
  // engine is told to stop, and both calls return before the exit is asked for.
  if (const auto backend = state::backend_state(*call.app)) {
    backend->chatgpt->close_chatgpt_on_quit();
    backend->sidecar->stop_sidecar();
  }
  call.app->exit(0);
  return json::OrderedJson(nullptr);
}

// The size must match the number of rows. Too small does not compile; too large adds an entry with
// an empty name and a null `run`, which find_command could then return for an empty command name.
constexpr std::array<Command, 18> kCommands = {{
    {"get_state", Runs::Task, run_get_state},
    {"set_protect", Runs::Task, run_switch<set_protect>},
    {"set_review", Runs::Task, run_switch<set_review>},
    {"set_remember", Runs::Task, run_switch<set_remember>},
    {"refresh_chatgpt", Runs::Task, run_refresh_chatgpt},
    {"get_activity", Runs::Task, run_get_activity},
    {"model_test", Runs::Task, run_model_test},
    {"model_status", Runs::Task, run_model_status},
    {"set_entities", Runs::Task, run_set_entities},
    {"set_detection", Runs::Task, run_set_detection},
    {"get_desktop_features", Runs::Task, run_get_desktop_features},
    {"clear_session", Runs::Task, run_clear_session},
    {"open_url", Runs::AtOnce, run_open_url},
    {"request_pro", Runs::AtOnce, run_request_pro},
    {"send_feedback", Runs::AtOnce, run_send_feedback},
    {"set_launch_at_login", Runs::AtOnce, run_set_launch_at_login},
    {"grant_accessibility", Runs::AtOnce, run_grant_accessibility},
    {"quit", Runs::AtOnce, run_quit},
}};

// The result points into a constant table that lives as long as the program, so a task may keep it
// after dispatch has returned. Null means the name is unknown.
const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void respond(const fw::Invoke& call, const Reply& reply) {
  // The command has already run by now, so a call without a responder still has its effect; only
  // the answer is dropped.
  if (!call.responder) return;
  if (reply) {
    call.responder->resolve_record(*reply);
  } else {
    call.responder->reject(json::Json(reply.error()));
  }
}

// The result says whether the name is known, not whether the command succeeded: a failed command
// still gives true, and its error goes through the responder.
bool dispatch(fw::Invoke& call, const CommandOptions& options) {
  const auto* command = find_command(call.command);
  if (!command) return false;
  if (command->runs == Runs::AtOnce) {
    respond(call, command->run(call, options));
    return true;
  }
  // The task owns its own copy of the call, responder included.
  call.app->runtime().spawn([command, options, owned = call] { respond(owned, command->run(owned, options)); });
  // The task may not have started yet, so its outcome cannot show in this result.
  return true;
}

}  // namespace

bool invoke_handler(fw::Invoke& call) { return dispatch(call, CommandOptions{}); }

// The handler keeps its own copy of the options, so the caller's object need not outlive it.
fw::InvokeHandler make_invoke_handler(CommandOptions options) {
  return [options](fw::Invoke& call) { return dispatch(call, options); };
}

}  // namespace qs::commands
