/*
 * Joins the parts as they stand, without escaping; the path brings its own leading slash.
 */
#include "net/http_client.hpp"

namespace qs::net {

std::string url_of(const Request& request) {
  return "http://" + request.host + ":" + std::to_string(request.port) + request.path;
}

}  // namespace qs::net
