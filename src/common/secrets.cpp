/*
 * Keeps one process-wide SecretReader behind a mutex: SetSecretReader swaps a new one in and hands
 * back the old one, and ReadSecret takes a copy under the lock and reads outside it.
 */
#include "common/secrets.h"

#include <mutex>

namespace common {

namespace {

std::mutex g_mu;
std::shared_ptr<const SecretReader> g_reader;

std::shared_ptr<const SecretReader> Current() {
  std::lock_guard lock(g_mu);
  return g_reader;
}

}  // namespace

std::shared_ptr<const SecretReader> SetSecretReader(std::shared_ptr<const SecretReader> reader) {
  std::lock_guard lock(g_mu);
  std::swap(g_reader, reader);
  return reader;
}

base::Result<SecretData> ReadSecret(const base::Context& ctx, const std::string& name, const std::string& ns) {
  // Holding this copy keeps the reader alive even if another thread replaces it during Read.
  auto reader = Current();
  if (!reader) return base::Error("cannot get secret: no secret reader is installed");
  return reader->Read(ctx, name, ns);
}

}  // namespace common
