/*
 * Talks to the network manager over JSON REST: New opens a session through Send and keeps its
 * X-XSRF-TOKEN, which Send adds to every later request until Close clears it. Send builds each
 * request and retries it only while nothing reached the server, and Call adds the 2xx status check
 * on top. ListAll follows page cursors, fetching a guessed next page on another thread while the
 * current page is decoded, and Write marshals a record, calls, then decodes the reply. The state
 * shared by these calls is config_, xsrf_token_ and session_open_.
 */
#include "sdk/plexat/client.h"

#include <algorithm>
#include <future>
#include <random>
#include <system_error>
#include <set>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "utils/path_id.h"
#include "utils/url.h"

namespace sdk::plexat {
namespace {

// True when the failure happened before any byte of the request left: the
// connection was refused or never made, or the TLS handshake did not finish.
bool NothingSent(const base::Error& err) {
  // A cancelled or expired context is never retried, so Send stops at once and returns that error.
  if (base::IsContextError(err)) return false;
  // Only one level of wrapping is unwrapped, so a cause nested deeper is not inspected.
  const base::Error cause = err.cause() ? err.cause() : err;
  if (base::IsKind(cause, utils::http::kConnectionRefused) || base::IsKind(cause, utils::http::kTLSHandshakeTimeout)) {
    return true;
  }
  // Transport errors that carry no kind are recognised by their message prefixes instead.
  const std::string& msg = cause.message();
  return msg.starts_with("dial tcp") || msg.starts_with("tls: handshake with");
}

// Full jitter: a uniform wait in [0, min(attempt x MinDelay, MaxDelay)). With 1000 ms and 10000
// ms, attempt 2 gives 0 to 1999 ms, and attempt 12 computes 12000, caps it at 10000 and gives 0 to
// 9999 ms.
std::chrono::milliseconds RetryDelay(const RetryOptions& r, int attempt) {
  // Seeded once per thread, so concurrent Send calls never share one engine.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const long long limit = std::min<long long>(static_cast<long long>(attempt) * r.MinDelay.count(), r.MaxDelay.count());
  // A zero or negative MinDelay or MaxDelay means no wait, and it also avoids a distribution whose
  // upper bound would be -1.
  if (limit <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::uniform_int_distribution<long long>(0, limit - 1)(rng));
}

// Only POST and PUT count as writes; a lost reply to any other method keeps its plain error.
bool Writes(std::string_view method) { return method == "POST" || method == "PUT"; }

}  // namespace

// Nothing is inserted between the parts, so BasePath must begin with "/" and Host must not end
// with one.
std::string Configuration::BaseURL() const { return Scheme + "://" + Host + BasePath; }

template <class T>
base::Error DecodeReply(std::string_view method, std::string_view url, const utils::http::Response& resp, T& out) {
  // The error quotes the clipped URL, the status line and the content type clipped to 128 bytes,
  // never the body.
  if (auto err = base::json::Unmarshal(resp.body, out)) {
    return base::KindErrorf(std::string(kDecodeError), "cannot decode the reply to %s %s (%s, content type %q): %v",
                            method, utils::http::Clip(url), resp.status_line,
                            utils::http::Clip(resp.headers.Get("Content-Type"), 128), err);
  }
  return {};
}

base::Result<std::unique_ptr<APIClient>> APIClient::New(const base::Context& ctx, Configuration config) {
  if (!config.HTTPClient) return base::Errorf("cannot create Plexa-T API client: no HTTP client configured");
  if (config.Host.empty()) return base::Errorf("cannot create Plexa-T API client: no host configured");
  // Built with new because the constructor is private; if New fails below, the client is dropped
  // without any destroy request.
  std::unique_ptr<APIClient> c(new APIClient(std::move(config)));
  // An empty string rather than nullopt, so the session POST carries Content-Type application/json
  // with an empty body; no token is sent yet.
  auto resp = c->Send(ctx, "POST", c->SessionURL("create"), std::string());
  if (!resp) return base::Errorf("cannot open a session: %v", resp.error());
  if (resp->status != 200) {
    return base::Error(base::Sprintf("cannot open a session: POST %s: %s", utils::http::Clip(c->SessionURL("create")),
                                     resp->status_line),
                       std::string(kStatusError), resp->status);
  }
  // When the header is absent the token stays empty, and later requests then carry no
  // X-XSRF-TOKEN.
  c->xsrf_token_ = resp->headers.Get("X-XSRF-TOKEN");
  c->session_open_ = true;
  return c;
}

APIClient::~APIClient() = default;

std::string APIClient::SessionURL(std::string_view action) const {
  std::string base = config_.BasePath;
  if (base.ends_with("v1")) base.resize(base.size() - 2);
  if (!base.ends_with('/')) base += '/';
  return config_.Scheme + "://" + config_.Host + base + "session/" + std::string(action);
}

base::Error APIClient::Close(const base::Context& ctx) {
  if (!session_open_) return {};
  // Cleared before the request, so a destroy that fails is not attempted again by a later Close.
  session_open_ = false;
  const std::string url = SessionURL("destroy");
  auto resp = Send(ctx, "POST", url, std::string());
  // Cleared only after Send, because the destroy request itself must still carry the token.
  xsrf_token_.clear();
  if (!resp) return base::Errorf("cannot destroy the session: %v", resp.error());
  if (resp->status != 200) {
    return base::Error(base::Sprintf("cannot destroy the session: POST %s: %s", utils::http::Clip(url),
                                     resp->status_line),
                       std::string(kStatusError), resp->status);
  }
  return {};
}

base::Result<utils::http::Response> APIClient::Send(const base::Context& ctx, std::string_view method,
                                                    const std::string& url, const std::optional<std::string>& body) {
  utils::http::Request req;
  req.method = std::string(method);
  req.url = url;
  // Default headers go first, so the Set calls below override any User-Agent, Accept, Content-Type
  // or token they hold.
  for (const auto& [k, v] : config_.DefaultHeader.items()) req.headers.Add(k, v);
  req.headers.Set("User-Agent", config_.UserAgent);
  req.headers.Set("Accept", "application/json");
  if (body) {
    req.headers.Set("Content-Type", "application/json");
    req.body = *body;
  }
  if (!xsrf_token_.empty()) req.headers.Set("X-XSRF-TOKEN", xsrf_token_);
  req.basic_auth = std::make_pair(config_.Username, config_.Password);
  // A MaxAttempts of zero or less still makes one attempt.
  const int attempts = std::max(1, config_.Retry.MaxAttempts);
  base::Error last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    auto resp = config_.HTTPClient->Do(ctx, req);
    if (resp) {
      // The request reached the server but its body could not be read, so it is not retried; a
      // write is marked kMaybeApplied.
      if (resp->body_error) {
        base::Error err = base::Errorf("%s %s: reading the reply: %v", method, utils::http::Clip(url), resp->body_error);
        if (Writes(method)) {
          return base::KindErrorf(std::string(kMaybeApplied), "%v (the request may have been applied)", err);
        }
        return err;
      }
      // Any status is returned here; New and Call judge it.
      return resp;
    }
    last = resp.error();
    // Stops at the first failure that may have reached the server, and on the last attempt.
    if (!NothingSent(last) || attempt == attempts) break;
    // The wait honours ctx, so a cancellation during it returns the context error instead of the
    // last transport error.
    if (auto err = base::Sleep(ctx, RetryDelay(config_.Retry, attempt))) return err;
  }
  // When every attempt failed before sending, or the context ended, the plain error is returned
  // without kMaybeApplied.
  if (Writes(method) && !NothingSent(last) && !base::IsContextError(last)) {
    return base::KindErrorf(std::string(kMaybeApplied), "%v (the request may have been applied; it was not sent again)",
                            last);
  }
  return last;
}

base::Result<utils::http::Response> APIClient::Call(const base::Context& ctx, std::string_view method,
                                                    std::string_view path, std::optional<std::string> body) {
  const std::string url = config_.BaseURL() + std::string(path);
  auto resp = Send(ctx, method, url, body);
  if (!resp) return resp.error();
  // Only 200 to 299 pass: 204 is returned, while 304 or 404 become kStatusError with the status as
  // code().
  if (resp->status < 200 || resp->status > 299) {
    return base::Error(base::Sprintf("%s %s: %s", method, utils::http::Clip(url), resp->status_line),
                       std::string(kStatusError), resp->status);
  }
  return resp;
}

// A guess at a page's cursor, read from the end of its body without decoding it:
// the text of the last "cursor" member, when it holds no escapes. The decoded
// page's cursor decides; a wrong guess costs one wasted GET.
std::string GuessCursor(std::string_view body) {
  // The last occurrence is taken; a "cursor" key inside a result can mislead the guess, but the
  // decoded page still decides.
  std::size_t p = body.rfind("\"cursor\"");
  if (p == std::string_view::npos) return {};
  // Eight is the length of "cursor" together with its two quotes.
  p += 8;
  auto skip = [&] {
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\n' || body[p] == '\r')) ++p;
  };
  skip();
  if (p >= body.size() || body[p] != ':') return {};
  ++p;
  skip();
  if (p >= body.size() || body[p] != '"') return {};
  const std::size_t begin = ++p;
  while (p < body.size() && body[p] != '"') {
    // An escape or control byte would make the raw text differ from the decoded string, so no
    // guess is made.
    if (body[p] == '\\' || static_cast<unsigned char>(body[p]) < 0x20) return {};
    ++p;
  }
  // An unterminated string yields no guess.
  if (p >= body.size()) return {};
  return std::string(body.substr(begin, p - begin));
}

template <class T>
base::Result<List<T>> APIClient::ListAll(const base::Context& ctx, std::string_view path, std::string query) {
  const std::string listing = config_.BaseURL() + std::string(path);
  // With query "router_type=X" and cursor "c1", the target is
  // "/logical-routers?router_type=X&cursor=c1"; the cursor is query-escaped.
  auto target = [&](const std::string& cursor) {
    std::string q = query;
    if (!cursor.empty()) q += (q.empty() ? "" : "&") + std::string("cursor=") + utils::QueryEscape(cursor);
    return std::string(path) + (q.empty() ? "" : "?" + q);
  };
  List<T> all;
  // Cursors already followed: a repeat means a loop, and a guess already followed is not fetched
  // again.
  std::set<std::string> cursors;
  std::string current = target("");
  auto resp = Call(ctx, "GET", current);
  for (bool first = true;; first = false) {
    if (!resp) return resp.error();
    // The next page is asked for before this one is decoded, so that the manager
    // prepares it while this side decodes.
    const std::string guess = GuessCursor(resp->body);
    std::future<base::Result<utils::http::Response>> next;
    if (!guess.empty() && !cursors.contains(guess)) {
      try {
        // this and ctx are captured by reference, which is safe only because the future is always
        // waited for: its destructor blocks on every return path.
        next = std::async(std::launch::async, [this, &ctx, t = target(guess)] { return Call(ctx, "GET", t); });
      } catch (const std::system_error&) {
        // No thread: the next page is asked for after this one is decoded.
      }
    }
    List<T> page;
    base::Error err = DecodeReply("GET", config_.BaseURL() + current, *resp, page);
    // Drops the reply body before the next page arrives, so at most one undecoded page is held.
    resp = base::Error("released");
    if (err) return err;  // (a guessed page still on its way is waited for)
    if (first) {
      // Only the first page's count is kept.
      all.ResultCount = page.ResultCount;
      // One allocation for the whole listing when the manager's count is plausible.
      if (!page.Cursor.empty()) {
        all.Results.reserve(static_cast<std::size_t>(
            std::clamp<std::int64_t>(page.ResultCount, 0, static_cast<std::int64_t>(kMaxListObjects))));
      }
    }
    // A single-page listing, or one whose reservation is too small, takes the page's vector whole
    // instead of copying its elements.
    if (all.Results.empty() && all.Results.capacity() < page.Results.size()) {
      all.Results = std::move(page.Results);
    } else {
      all.Results.insert(all.Results.end(), std::make_move_iterator(page.Results.begin()),
                         std::make_move_iterator(page.Results.end()));
    }
    // Checked after appending, so the listing fails once it exceeds 1048576 objects.
    if (all.Results.size() > kMaxListObjects) {
      return base::Errorf("GET %s: the listing holds more than %d objects", utils::http::Clip(listing),
                          static_cast<long long>(kMaxListObjects));
    }
    if (page.Cursor.empty()) break;
    // A cursor seen twice would make the listing loop forever, so it is an error.
    if (!cursors.insert(page.Cursor).second) {
      return base::Errorf("GET %s: the manager sent the cursor %q a second time in one listing",
                          utils::http::Clip(listing), utils::http::Clip(page.Cursor, 64));
    }
    current = target(page.Cursor);
    // The prefetched reply is used only when the guess matched the decoded cursor; otherwise the
    // stray fetch is waited out and the page is fetched again.
    if (next.valid() && guess == page.Cursor) {
      resp = next.get();
    } else {
      if (next.valid()) next.wait();
      resp = Call(ctx, "GET", current);
    }
  }
  return all;
}

template <class T>
base::Result<T> APIClient::Write(const base::Context& ctx, std::string_view method, std::string_view path,
                                 const T& record) {
  auto resp = Call(ctx, method, path, base::json::Marshal(record));
  if (!resp) return resp.error();
  T out;
  // The reply is decoded into a fresh T, so members the manager leaves out keep their defaults.
  if (auto err = DecodeReply(method, config_.BaseURL() + std::string(path), *resp, out)) return err;
  return out;
}

base::Error APIClient::ReadCurrentUser(const base::Context& ctx) {
  // Only the status matters; the body is discarded.
  auto resp = Call(ctx, "GET", "/aaa/user-info");
  return resp ? base::Error() : resp.error();
}

base::Result<List<TransportZone>> APIClient::ListTransportZones(const base::Context& ctx) {
  return ListAll<TransportZone>(ctx, "/transport-zones");
}

base::Result<List<LogicalRouter>> APIClient::ListLogicalRouters(const base::Context& ctx,
                                                               const std::map<std::string, std::string>& opts) {
  std::string query;
  // An empty routerType is treated as absent, and any other option is ignored.
  if (auto it = opts.find("routerType"); it != opts.end() && !it->second.empty()) {
    query = "router_type=" + utils::QueryEscape(it->second);
  }
  return ListAll<LogicalRouter>(ctx, "/logical-routers", query);
}

base::Result<List<DhcpProfile>> APIClient::ListDhcpProfiles(const base::Context& ctx) {
  return ListAll<DhcpProfile>(ctx, "/dhcp/server-profiles");
}

base::Result<DhcpProfile> APIClient::CreateDhcpProfile(const base::Context& ctx, const DhcpProfile& profile) {
  return Write(ctx, "POST", "/dhcp/server-profiles", profile);
}

base::Result<List<MetadataProxy>> APIClient::ListMetadataProxies(const base::Context& ctx) {
  return ListAll<MetadataProxy>(ctx, "/md-proxies");
}

base::Result<MetadataProxy> APIClient::CreateMetadataProxy(const base::Context& ctx, const MetadataProxy& proxy) {
  return Write(ctx, "POST", "/md-proxies", proxy);
}

base::Result<MetadataProxy> APIClient::UpdateMetadataProxy(const base::Context& ctx, const std::string& id,
                                                           const MetadataProxy& proxy) {
  // The id is checked before any URL is built, and the check's error kind is replaced with kBadID.
  if (auto err = utils::CheckPathID("metadata proxy", id)) return err.WithKind(std::string(kBadID));
  return Write(ctx, "PUT", "/md-proxies/" + id, proxy);
}

base::Result<NodeProperties> APIClient::ReadNodeProperties(const base::Context& ctx) {
  auto resp = Call(ctx, "GET", "/node");
  if (!resp) return resp.error();
  NodeProperties out;
  if (auto err = DecodeReply("GET", config_.BaseURL() + "/node", *resp, out)) return err;
  return out;
}

// The decoders the library and the fuzz target use.
template base::Error DecodeReply(std::string_view, std::string_view, const utils::http::Response&, List<TransportZone>&);
// DecodeReply is defined in this file, so each record type decoded from another translation unit
// needs an explicit instantiation like these.
template base::Error DecodeReply(std::string_view, std::string_view, const utils::http::Response&, List<LogicalRouter>&);
template base::Error DecodeReply(std::string_view, std::string_view, const utils::http::Response&, List<DhcpProfile>&);
template base::Error DecodeReply(std::string_view, std::string_view, const utils::http::Response&, List<MetadataProxy>&);
template base::Error DecodeReply(std::string_view, std::string_view, const utils::http::Response&, NodeProperties&);

}  // namespace sdk::plexat
