/*
 * Builds a RestConfig either from a kubeconfig or from a pod's service account. LoadKubeconfig
 * reads the file and passes its directory to ParseKubeconfig, so relative paths in it resolve
 * there. Build follows current-context to its context, then to the cluster and the user, reading
 * each field through Scalar or FileOrData and rejecting conflicting settings. InClusterConfig
 * requires the service account token, fills KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT
 * when they are unset, and builds an https URL from them. ResolveHost is the default resolver and
 * returns distinct textual addresses.
 */
#include "k8sutils/rest_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "base/format.h"
#include "base/log.h"
#include "utils/fernet.h"

namespace k8sutils {

namespace {

// Go-style "open PATH: no such file or directory".
base::Result<std::string> ReadFile(const std::string& path) {
  // errno is cleared first so a stale value cannot supply the reason; a failure without errno
  // reads "cannot open".
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string why = errno ? std::strerror(errno) : "cannot open";
    // The first letter is lowered, e.g. "No such file or directory" becomes "open /x: no such file
    // or directory".
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return base::Errorf("open %s: %s", path, why);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Resolve(const std::string& dir, const std::string& file) {
  // Absolute paths, empty files and an empty dir pass through unchanged; dir "/etc/kube" with
  // "ca.crt" gives "/etc/kube/ca.crt".
  if (file.empty() || file.front() == '/' || dir.empty()) return file;
  return (std::filesystem::path(dir) / file).string();
}

// One named entry of the clusters, contexts or users list.
base::Result<YAML::Node> FindNamed(const YAML::Node& root, const char* list, const char* inner,
                                   const std::string& name) {
  // A missing list is treated as empty and ends in the not-found error, e.g. context "dev" not
  // found.
  YAML::Node items = root[list];
  if (items && !items.IsSequence()) return base::Errorf("%s is not a list", list);
  if (items) {
    for (const auto& item : items) {
      if (!item.IsMap()) return base::Errorf("an entry of %s is not a map", list);
      YAML::Node n = item["name"];
      if (n && n.IsScalar() && n.Scalar() == name) {
        YAML::Node body = item[inner];
        if (body && !body.IsMap()) return base::Errorf("%s %q is not a map", inner, name);
        // An entry with no inner map yields an empty map, so later Scalar lookups on it give empty
        // strings.
        return body ? body : YAML::Node(YAML::NodeType::Map);
      }
    }
  }
  return base::Errorf("%s %q not found", inner, name);
}

base::Result<std::string> Scalar(const YAML::Node& m, const char* key) {
  YAML::Node v = m[key];
  // Missing and null are both returned as an empty string, so callers treat absent and empty the
  // same.
  if (!v || v.IsNull()) return std::string();
  if (!v.IsScalar()) return base::Errorf("%s is not a text", key);
  return v.Scalar();
}

// Inline file contents are Base64, as every byte field of a kubeconfig.
base::Result<std::string> FileOrData(const YAML::Node& m, const char* file_key, const char* data_key,
                                     const std::string& dir) {
  auto file = Scalar(m, file_key);
  if (!file) return file.error();
  auto data = Scalar(m, data_key);
  if (!data) return data.error();
  // Both keys set is an error. Data is Base64-decoded, a file is read relative to dir, and neither
  // gives an empty string.
  if (!file->empty() && !data->empty()) return base::Errorf("both %s and %s are set", file_key, data_key);
  if (!data->empty()) {
    auto raw = utils::base64::StdDecode(*data);
    if (!raw) return base::Errorf("%s is not Base64: %v", data_key, raw.error());
    return *raw;
  }
  if (!file->empty()) return ReadFile(Resolve(dir, *file));
  return std::string();
}

base::Result<RestConfig> Build(const YAML::Node& root, const std::string& dir) {
  if (!root.IsMap()) return base::Error("not a kubeconfig: the top level is not a map");
  auto current = Scalar(root, "current-context");
  if (!current) return current.error();
  if (current->empty()) return base::Error("no current context is set");

  auto ctx = FindNamed(root, "contexts", "context", *current);
  if (!ctx) return ctx.error();
  auto cluster_name = Scalar(*ctx, "cluster");
  auto user_name = Scalar(*ctx, "user");
  auto ns = Scalar(*ctx, "namespace");
  // All three fields are read first; the first failure in the order cluster, user, namespace is
  // returned.
  if (!cluster_name) return cluster_name.error();
  if (!user_name) return user_name.error();
  if (!ns) return ns.error();

  RestConfig cfg;
  cfg.Namespace = *ns;
  auto cluster = FindNamed(root, "clusters", "cluster", *cluster_name);
  if (!cluster) return cluster.error();
  auto server = Scalar(*cluster, "server");
  if (!server) return server.error();
  if (server->empty()) return base::Errorf("cluster %q has no server", *cluster_name);
  cfg.Host = server->find("://") == std::string::npos ? "https://" + *server : *server;
  while (cfg.Host.size() > 1 && cfg.Host.back() == '/') cfg.Host.pop_back();
  if (YAML::Node v = (*cluster)["insecure-skip-tls-verify"]; v && !v.IsNull()) {
    bool b = false;
    // Only a scalar that yaml-cpp decodes as a boolean is accepted; anything else is an error.
    if (!v.IsScalar() || !YAML::convert<bool>::decode(v, b)) {
      return base::Error("insecure-skip-tls-verify is not a truth value");
    }
    cfg.Insecure = b;
  }
  auto ca = FileOrData(*cluster, "certificate-authority", "certificate-authority-data", dir);
  if (!ca) return ca.error();
  cfg.CAData = *ca;
  // Checked after the CA is loaded, so a CA from either a file or inline data conflicts with
  // skipping verification.
  if (cfg.Insecure && !cfg.CAData.empty()) {
    return base::Error("a certificate authority cannot be combined with insecure-skip-tls-verify");
  }

  // A context may name no user: anonymous access.
  if (user_name->empty()) return cfg;
  auto user = FindNamed(root, "users", "user", *user_name);
  if (!user) return user.error();
  // Credential plugins are rejected outright rather than ignored.
  if ((*user)["exec"]) return base::Errorf("user %q uses an exec credential plugin, which is not supported", *user_name);
  if ((*user)["auth-provider"]) return base::Errorf("user %q uses an auth-provider plugin, which is not supported", *user_name);
  auto cert = FileOrData(*user, "client-certificate", "client-certificate-data", dir);
  if (!cert) return cert.error();
  auto key = FileOrData(*user, "client-key", "client-key-data", dir);
  if (!key) return key.error();
  // The certificate and key must both be set or both be empty.
  if (cert->empty() != key->empty()) return base::Errorf("user %q needs both a client certificate and its key", *user_name);
  cfg.CertData = *cert;
  cfg.KeyData = *key;
  auto token = Scalar(*user, "token");
  auto token_file = Scalar(*user, "tokenFile");
  auto username = Scalar(*user, "username");
  auto password = Scalar(*user, "password");
  // Errors are returned in the order token, tokenFile, username, password.
  for (const auto* r : {&token, &token_file, &username, &password}) {
    if (!*r) return r->error();
  }
  // An inline token takes precedence over tokenFile. The file is read here only to prove it is
  // readable; RestClient reads it again when it needs the token.
  if (!token->empty()) {
    cfg.BearerToken = *token;
  } else if (!token_file->empty()) {
    cfg.TokenFile = Resolve(dir, *token_file);
    auto t = ReadFile(cfg.TokenFile);
    if (!t) return t.error();
  }
  // Basic authentication combined with either kind of token is rejected.
  if (!username->empty() || !password->empty()) {
    if (!cfg.BearerToken.empty() || !cfg.TokenFile.empty()) {
      return base::Errorf("user %q has more than one authentication method", *user_name);
    }
    cfg.Username = *username;
    cfg.Password = *password;
  }
  return cfg;
}

}  // namespace

base::Result<RestConfig> ParseKubeconfig(std::string_view text, const std::string& dir) {
  try {
    // yaml-cpp reports syntax errors by throwing, which the catch below turns into an error.
    YAML::Node root = YAML::Load(std::string(text));
    if (!root || root.IsNull()) return base::Error("the kubeconfig is empty");
    return Build(root, dir);
  } catch (const std::exception& e) {
    return base::Errorf("cannot parse kubeconfig: %s", e.what());
  }
}

base::Result<RestConfig> LoadKubeconfig(const std::string& path) {
  if (path.empty()) return base::Error("no kubeconfig path given");
  auto text = ReadFile(path);
  if (!text) return text.error();
  // For a bare name such as "config", the parent path is empty, so Resolve leaves relative paths
  // to the process's working directory.
  auto cfg = ParseKubeconfig(*text, std::filesystem::path(path).parent_path().string());
  // The parse error is kept as the cause, and its text is prefixed with the path.
  if (!cfg) return base::Errorf("kubeconfig %s: %v", path, cfg.error()).WithCause(cfg.error());
  return cfg;
}

base::Result<std::vector<std::string>> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // AF_UNSPEC asks for both IPv4 and IPv6; a single socket type avoids one result per protocol.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // An unknown name reads "no such host"; other failures use the resolver's own text.
    std::string why = rc == EAI_NONAME ? "no such host" : gai_strerror(rc);
    return base::Errorf("lookup %s: %s", host, why);
  }
  std::vector<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* addr = p->ai_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr);
    // Duplicates are dropped while keeping first-seen order, so front() is the first address
    // returned.
    if (inet_ntop(p->ai_family, addr, buf, sizeof buf) && std::find(out.begin(), out.end(), buf) == out.end()) {
      out.emplace_back(buf);
    }
  }
  freeaddrinfo(res);
  // Also covers results where no address could be converted to text.
  if (out.empty()) return base::Errorf("lookup %s: no such host", host);
  return out;
}

base::Result<RestConfig> InClusterConfig() { return InClusterConfig(InClusterPaths{}, ResolveHost); }

base::Result<RestConfig> InClusterConfig(const InClusterPaths& paths, const Resolver& resolve) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  // Without a service account token we are not in a pod: looking the service name
  // up would only send a pointless query to the resolver.
  auto token = ReadFile(paths.TokenFile);
  // An unreadable token file ends the call before any environment change or name lookup.
  if (!token) return token.error();
  if (env("KUBERNETES_SERVICE_HOST").empty()) {
    // The service name is resolved only when the host variable is unset, and its first address is
    // used. An empty answer leaves the variable unset, which leads to the error below.
    auto addrs = resolve(std::string(kInClusterServiceName));
    if (!addrs) return addrs.error();
    if (!addrs->empty() && setenv("KUBERNETES_SERVICE_HOST", addrs->front().c_str(), 1) != 0) {
      base::log::Warnf("failed to set KUBERNETES_SERVICE_HOST: %v", base::Error(std::strerror(errno)));
    }
  }
  // The port defaults to 443 only when unset.
  if (env("KUBERNETES_SERVICE_PORT").empty() && setenv("KUBERNETES_SERVICE_PORT", "443", 1) != 0) {
    base::log::Warnf("failed to set KUBERNETES_SERVICE_PORT: %v", base::Error(std::strerror(errno)));
  }
  std::string host = env("KUBERNETES_SERVICE_HOST"), port = env("KUBERNETES_SERVICE_PORT");
  if (host.empty() || port.empty()) {
    return base::Error(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT must be defined");
  }
  RestConfig cfg;
  cfg.Host = "https://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  // The path is stored rather than the token, so RestClient re-reads it as the token rotates.
  cfg.TokenFile = paths.TokenFile;
  auto ca = ReadFile(paths.CAFile);
  // A missing CA is only logged; CAData stays empty, so New keeps the client's default trust
  // roots.
  if (ca) {
    cfg.CAData = *ca;
  } else {
    base::log::Errorf("cannot load the cluster's certificate authority from %s: %v", paths.CAFile, ca.error());
  }
  return cfg;
}

}  // namespace k8sutils
