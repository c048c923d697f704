/*
 * Checks user passwords and keeps the Plexa-T sessions. Create makes a random cookie and XSRF
 * token and stores the session under the lock. Find and Destroy look sessions up by cookie. Counts
 * of created and destroyed sessions feed Stats until Reset clears everything.
 */
#include "plexa-sim/auth.h"

#include <openssl/crypto.h>

#include "simkit/random.h"

namespace plexasim {

bool Users::Check(const std::string& name, const std::string& password) const {
  auto it = users_.find(name);
  if (it == users_.end()) return false;
  // The length test must come first, because CRYPTO_memcmp compares only password.size() bytes; a
  // user whose stored password is longer or shorter fails here.
  return it->second.size() == password.size() &&
         CRYPTO_memcmp(it->second.data(), password.data(), password.size()) == 0;
}

std::pair<std::string, std::string> Sessions::Create(const std::string& user) {
  Session s{user, tools::RandomHex(16)};
  std::string cookie = tools::RandomHex(24);
  std::lock_guard lock(mu_);
  live_[cookie] = s;
  ++created_;
  return {cookie, s.xsrf};
}

std::optional<Sessions::Session> Sessions::Find(const std::string& cookie) const {
  std::lock_guard lock(mu_);
  auto it = live_.find(cookie);
  if (it == live_.end()) return std::nullopt;
  return it->second;
}

bool Sessions::Destroy(const std::string& cookie) {
  std::lock_guard lock(mu_);
  if (live_.erase(cookie) == 0) return false;
  ++destroyed_;
  return true;
}

void Sessions::Reset() {
  std::lock_guard lock(mu_);
  live_.clear();
  created_ = destroyed_ = 0;
}

nlohmann::json Sessions::Stats() const {
  std::lock_guard lock(mu_);
  return {{"created", created_}, {"destroyed", destroyed_}, {"open", live_.size()}};
}

}  // namespace plexasim
