#pragma once
// Links the page asks the system to open: web addresses, and the two
// prepared e-mails (the upgrade request and feedback) with the version and
// the system name filled in.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qs::commands {

// Hands a URL to the system's default handler (the framework's URL opener).
using UrlOpener = std::function<Result<>(std::string_view url)>;

inline constexpr std::string_view SALES_MAILBOX = "sales@halvorind.com";
inline constexpr std::string_view SUPPORT_MAILBOX = "support@halvorind.com";
// The operating system the program is built for.
inline constexpr std::string_view SYSTEM_NAME = "windows";

// Each UTF-8 byte other than A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// "mailto:{mailbox}?subject={encoded}&body={encoded}"
std::string upgrade_mail_link(std::string_view version, std::string_view system = SYSTEM_NAME);
std::string feedback_mail_link(std::string_view version, std::string_view system = SYSTEM_NAME);

// The page's link goes to the opener unchanged, but only with the scheme
// http, https, mailto or tel: other schemes (file:, UNC paths, registered
// program handlers) could start programs, so they are refused and nothing opens.
Result<> open_url(const UrlOpener& opener, std::string_view url);
Result<> request_pro(const UrlOpener& opener, std::string_view version);
Result<> send_feedback(const UrlOpener& opener, std::string_view version);

}  // namespace qs::commands
