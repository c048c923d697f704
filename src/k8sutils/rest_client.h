// JSON over HTTP to the Kubernetes API server, on the library's HTTP client.
//
// A failed call returns an error whose kind is the API Status reason ("NotFound",
// "Conflict", "AlreadyExists", "Forbidden", ...) and whose code is the HTTP status;
// its message is the Status message (secrets "x" not found). Replies that are not
// JSON, or not of the expected shape, are errors too, never a crash.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/dynamic.h"
#include "base/error.h"
#include "k8sutils/rest_config.h"
#include "utils/http/client.h"

namespace k8sutils {

// Status reasons that callers test for.
inline constexpr std::string_view kReasonNotFound = "NotFound";
inline constexpr std::string_view kReasonConflict = "Conflict";
inline constexpr std::string_view kReasonAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kReasonForbidden = "Forbidden";
inline constexpr std::string_view kReasonUnauthorized = "Unauthorized";
inline constexpr std::string_view kReasonInvalid = "Invalid";

bool IsNotFound(const base::Error& err);
bool IsConflict(const base::Error& err);
bool IsAlreadyExists(const base::Error& err);
// The Status reason of an API error; empty for other errors.
std::string ReasonForError(const base::Error& err);

using Query = std::vector<std::pair<std::string, std::string>>;

class RestClient {
 public:
  static base::Result<std::shared_ptr<RestClient>> New(const RestConfig& cfg);

  // Sends a request to path (below the configured host) and decodes the JSON reply.
  // body, when set, is sent as JSON. A context that is already done sends nothing
  // and gives its error ("context canceled", "context deadline exceeded").
  base::Result<base::Dynamic> Do(const base::Context& ctx, const std::string& method, const std::string& path, const Query& query = {},
                                 const std::optional<base::Dynamic>& body = std::nullopt);
  // Sends a GET and returns the whole reply body as text (pod logs), once the
  // status says it is not an error.
  base::Result<std::string> DoText(const base::Context& ctx, const std::string& path, const Query& query = {});

  // Requests sent so far (for tests that check what a cache saves).
  std::uint64_t RequestCount() const { return requests_.load(); }
  const std::string& Host() const { return host_; }

 private:
  RestClient(const RestConfig& cfg, utils::http::ClientOptions opts);
  // The request with our headers and credentials; nothing when the context is done.
  base::Result<utils::http::Request> NewRequest(const base::Context& ctx, const std::string& method,
                                                const std::string& path, const Query& query);
  base::Result<std::string> Token();
  // Sends req, ended early when ctx is done; a reply outside 2xx becomes its error
  // (ErrorFromReply), a body cut short the transport's error.
  base::Result<utils::http::Response> Send(const base::Context& ctx, const utils::http::Request& req);

  std::string host_;
  RestConfig cfg_;
  std::unique_ptr<utils::http::Client> http_;
  std::atomic<std::uint64_t> requests_{0};
  std::mutex token_mu_;
  std::string file_token_;
  std::chrono::steady_clock::time_point token_read_{};
};

// Builds the error for a reply with a status outside 2xx: from the Status object in
// the body when there is one, else from the code alone.
base::Error ErrorFromReply(int status, const std::string& body);

}  // namespace k8sutils
