/*
 * Reads process environment variables and keeps the process-wide configuration map, a singleton
 * created on first use whose every read and write holds its mutex.
 */
#include "env/env.h"

#include <cstdlib>

#include "utils/environ.h"

namespace env {

namespace {
std::string Get(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "".
  return v ? v : "";
}
}  // namespace

std::string GetNamespace() { return Get("NAMESPACE"); }

std::string GetKestrumConfigMapName() { return Get("ORVIK_CONFIG_MAP_NAME"); }

base::Result<std::vector<std::string>> GetCommandFromEnv(const std::string& name) {
  auto value = utils::GetEnvVariable(name);
  if (!value) return value.error();
  std::vector<std::string> words;
  std::size_t start = 0;
  // The word after the last blank is always pushed, so a trailing blank yields a final empty word:
  // "ls -l " gives "ls", "-l", "".
  for (;;) {
    auto blank = value->find(' ', start);
    words.push_back(value->substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return words;
}

ConfigMap& ConfigMap::Instance() {
  // Never destroyed, so the instance outlives every static object.
  static ConfigMap* m = new ConfigMap();
  return *m;
}

base::Dynamic ConfigMap::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? base::Dynamic() : it->second;
}

void ConfigMap::Set(const std::string& key, base::Dynamic value) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(value);
}

}  // namespace env
