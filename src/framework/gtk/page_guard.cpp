/*
 * Guards one web view through two of its signals. Policy decisions go to refuse_navigation, which
 * lets only the program's own addresses load in the view; ended web processes go to
 * recover_from_crash, which loads a page again until the crash streak refuses. Both handlers
 * receive the guard as a bare pointer, so its lifetime bounds their connection.
 */
#include "framework/gtk/page_guard.hpp"

#include "core/log.hpp"
#include "framework/gtk/asset_scheme.hpp"

namespace qs::fw::gtk {
namespace {

// Any reason but the memory limit reads as a crash; termination by the program is filtered out
// before this is called.
std::string_view reason_text(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it crashed";
}

// Gives an empty string when the decision carries no action, request or address.
std::string requested_address(WebKitNavigationPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  auto* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

}  // namespace

PageGuard::PageGuard(WebKitWebView* view, std::string label, std::string fallback_address, CrashStreak streak)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      label_(std::move(label)),
      fallback_address_(std::move(fallback_address)),
      streak_(streak) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

PageGuard::~PageGuard() {
  // The view may live on through other references, so the handlers must go before the guard they
  // point to does.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(view_);
}

gboolean PageGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
  return static_cast<PageGuard*>(self)->refuse_navigation(decision, type);
}

bool PageGuard::refuse_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;  // responses keep WebKit's own handling
  // The cast holds only for the two types let through above; a response decision is a different
  // class.
  const auto address = requested_address(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // Pages never open windows of their own: links to new windows go to the system's handler.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page_address(address)) return false;
  log::framework().warn("window {}: refused to leave the program's page for {}", label_, address);
  webkit_policy_decision_ignore(decision);
  // True stops the signal here, so WebKit's default handling does not decide as well.
  return true;
}

void PageGuard::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<PageGuard*>(self)->recover_from_crash(reason);
}

void PageGuard::recover_from_crash(WebKitWebProcessTerminationReason reason) {
  // The program itself ended it: nothing to recover.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!streak_.reload_after_crash(CrashStreak::Clock::now())) {
    log::framework().error("window {}: the page stopped {} times in a row ({}); it is not loaded again", label_,
                           streak_.crashes(), reason_text(reason));
    return;
  }
  log::framework().warn("window {}: the page stopped ({}); loading it again", label_, reason_text(reason));
  const char* current = webkit_web_view_get_uri(view_);
  // Copied before the load, since the address string belongs to the view. A view with no address,
  // or a foreign one, gets the fallback.
  const std::string address = current && is_own_page_address(current) ? current : fallback_address_;
  webkit_web_view_load_uri(view_, address.c_str());
}

}  // namespace qs::fw::gtk
