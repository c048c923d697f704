// Who may use the simulated manager: users with passwords, and the Plexa-T
// sessions (a JSESSIONID cookie with its X-XSRF-TOKEN).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plexasim {

class Users {
 public:
  void Add(const std::string& name, const std::string& password) { users_[name] = password; }
  // True when `name` exists with this password (compared in constant time).
  bool Check(const std::string& name, const std::string& password) const;
  bool empty() const { return users_.empty(); }

 private:
  std::map<std::string, std::string> users_;
};

class Sessions {
 public:
  struct Session {
    std::string user, xsrf;
  };
  // A new session for `user`: its cookie value and token.
  std::pair<std::string, std::string> Create(const std::string& user);
  std::optional<Session> Find(const std::string& cookie) const;
  // Ends the session; false when it was not live.
  bool Destroy(const std::string& cookie);
  // Ends every session and zeroes the counters.
  void Reset();
  // {"created":N,"destroyed":N,"open":N}
  nlohmann::json Stats() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Session> live_;
  std::uint64_t created_ = 0, destroyed_ = 0;
};

}  // namespace plexasim
