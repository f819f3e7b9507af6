#pragma once
// Keeps a web view on the program's own page. A link without a handler, a
// script that sets `location` or a file dropped on the window would replace
// the page, after which the bridge refuses every call; so every navigation
// and every new window away from the program's scheme is refused. A crashed
// web content process would leave a blank window; the page is loaded again,
// up to a few crashes in a row.
#include <string>

#include <webkit2/webkit2.h>

#include "framework/crash_streak.hpp"

namespace qs::fw::gtk {

class PageGuard {
 public:
  // UI thread. `fallback_address` is loaded after a crash when the view has
  // no address of the program's own.
  PageGuard(WebKitWebView* view, std::string label, std::string fallback_address, CrashStreak streak = CrashStreak());
  ~PageGuard();  // UI thread; disconnects from the view
  PageGuard(const PageGuard&) = delete;
  PageGuard& operator=(const PageGuard&) = delete;

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  bool refuse_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void recover_from_crash(WebKitWebProcessTerminationReason reason);

  WebKitWebView* view_;  // held by a reference of ours
  std::string label_;
  std::string fallback_address_;
  CrashStreak streak_;
};

}  // namespace qs::fw::gtk
