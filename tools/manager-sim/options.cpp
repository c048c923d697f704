#include "manager-sim/options.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <yaml-cpp/yaml.h>

#include <map>

#include "base/format.h"

namespace managersim {

std::string Usage() {
  return R"(Usage: manager-sim [options]

A stand-in for a virtualization manager: an HTTPS server that speaks the manager's
SOAP service (/sdk: service content, login, logout) and its REST interface
(/rest/com/korvane: sessions, content libraries, items, update and download
sessions, file upload and download). Nothing leaves this machine: it listens on
loopback addresses only and keeps uploaded files in a data directory.

Options:
  --listen ADDR:PORT   where to listen (default "auto": a random address in
                       127.0.0.0/8 on port 443, the only port the upload command
                       reaches a manager on). Port 0 picks a free port. Only
                       loopback addresses (127.x.y.z, [::1], localhost) are accepted.
  --user NAME:PASSWORD a user that may log in (repeatable). There are no built-in
                       users: without one every login fails.
  --library NAME       an empty content library (repeatable; names may repeat).
  --config FILE        users, libraries and items from a YAML or JSON file:
                         users: [{name: u, password: p}]
                         libraries:
                           - name: lib
                             id: optional-fixed-id
                             description: text
                             items:
                               - name: item.iso
                                 type: file
                                 files: [{name: item.iso, content: "bytes as text"}]
                         items: [{library: lib, name: other, files: [...]}]
                       A file may give "size: N" instead of "content" (N bytes of 'x').
  --data-dir DIR       where uploaded and stored files are kept (default: a fresh
                       temporary directory, removed on exit).
  --cert FILE --key FILE
                       the server certificate (PEM, chain allowed) and key. Without
                       them a CA and a server certificate for the listen address
                       and "localhost" are generated at start.
  --ca-out FILE        write the generated CA certificate (PEM) to FILE.
  --ready-file FILE    once listening, write the base URL (https://ADDR:PORT) to FILE.
  --log FILE           request log (default standard error): one line per request
                       with time, method, path, status, bytes in and out, duration.
                       Passwords, cookies and other headers are never written.
  --help               this text.

On start one line is printed: "manager-sim listening on https://ADDR:PORT".

Offline use with the upload command: start
  manager-sim --user me:SECRET --library lib --ca-out ca.pem --ready-file ready
then run the command with hostname set to the address of the ready file (without
":443"), insecure=false and SSL_CERT_FILE=ca.pem so the generated CA is trusted.

Test hooks (same server, not part of the manager's interface):
  GET    /_sim/stats   {"tls_connections":N,"requests":N}: TLS connections that
                       carried a manager request (a kept-alive connection counts
                       once) and manager requests; hook requests are not counted.
  GET    /_sim/state   libraries, items with their files and sizes, update sessions
                       with their state and files, download sessions.
  POST   /_sim/faults  add a rule (or an array of rules), applied to the first
                       matching request(s) in the order added:
                         {"method":"POST","path_regex":"/cls/data/","status":500,
                          "body":"...","content_type":"...","close_after_bytes":N,
                          "delay_ms":N,"times":N}
                       path_regex is searched in the request target (path and
                       query). status answers instead of the manager (the body
                       defaults to the error body of that status); delay_ms waits
                       first; close_after_bytes closes the connection without an
                       answer once N body bytes were read (an upload keeps what
                       arrived); times limits how often the rule applies (0: always).
  GET    /_sim/faults  the rules in force.
  DELETE /_sim/faults  remove every rule.
)";
}

base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::map<std::string, std::string*> single = {
      {"listen", &o.listen}, {"config", &o.config},         {"data-dir", &o.data_dir}, {"cert", &o.cert},
      {"key", &o.key},       {"ca-out", &o.ca_out},         {"ready-file", &o.ready_file}, {"log", &o.log}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == "--help" || arg == "-h" || arg == "-help") {
      o.help = true;
      continue;
    }
    if (!arg.starts_with("--")) return base::Errorf("unexpected argument %q", arg);
    std::string name = arg.substr(2), value;
    const std::string bare = name.substr(0, name.find('='));
    if (!single.count(bare) && bare != "user" && bare != "library") return base::Errorf("unknown option --%s", bare);
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      if (i + 1 >= args.size()) return base::Errorf("option --%s needs a value", name);
      value = args[++i];
    }
    if (auto it = single.find(name); it != single.end()) {
      *it->second = value;
    } else if (name == "user") {
      auto colon = value.find(':');
      if (colon == std::string::npos || colon == 0) return base::Errorf("--user wants NAME:PASSWORD");
      o.users.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else {
      o.libraries.push_back(value);
    }
  }
  if (o.cert.empty() != o.key.empty()) return base::Errorf("--cert and --key go together");
  if (!o.cert.empty() && !o.ca_out.empty()) return base::Errorf("--ca-out needs a generated certificate (no --cert)");
  return o;
}

base::Result<ListenAddress> ParseListen(const std::string& text) {
  if (text == "auto") return ListenAddress{};
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return base::Errorf("--listen wants ADDR:PORT, got %q", text);
  std::string host = text.substr(0, colon);
  std::string port_text = text.substr(colon + 1);
  int port = -1;
  try {
    std::size_t used = 0;
    port = std::stoi(port_text, &used);
    if (used != port_text.size()) port = -1;
  } catch (...) {
  }
  if (port < 0 || port > 65535) return base::Errorf("--listen: bad port %q", port_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return base::Errorf("--listen: %s is not a loopback address", host);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return base::Errorf("--listen: %s is not a loopback address", host);
  } else {
    return base::Errorf("--listen: %q is not an IP address or localhost", host);
  }
  return ListenAddress{host, port};
}

std::string RandomLoopbackAddress() {
  unsigned char b[3];
  RAND_bytes(b, sizeof b);
  int last = 1 + b[2] % 254;  // 1..254
  return base::Sprintf("127.%d.%d.%d", static_cast<int>(b[0]), static_cast<int>(b[1]), last);
}

namespace {

base::Error LoadItem(const YAML::Node& node, const std::string& library_id, Store& store) {
  std::string name = node["name"].as<std::string>("");
  auto id = store.CreateItem(library_id, name, node["type"].as<std::string>("file"),
                             node["description"].as<std::string>(""), "", node["id"].as<std::string>(""));
  if (!id) return base::Errorf("item %q: %s", name, id.error().message);
  for (const auto& f : node["files"]) {
    std::string content;
    if (f["content"]) {
      content = f["content"].as<std::string>();
    } else {
      content.assign(f["size"].as<std::size_t>(0), 'x');
    }
    if (auto put = store.PutItemFile(*id, f["name"].as<std::string>(name), content); !put) {
      return base::Errorf("item %q: %s", name, put.error().message);
    }
  }
  return {};
}

}  // namespace

base::Error LoadConfig(const std::string& path, Store& store) {
  try {
    YAML::Node root = YAML::LoadFile(path);  // JSON is read as YAML
    for (const auto& u : root["users"]) {
      store.AddUser(u["name"].as<std::string>(), u["password"].as<std::string>());
    }
    for (const auto& l : root["libraries"]) {
      std::string id = store.AddLibrary(l["name"].as<std::string>(), l["description"].as<std::string>(""),
                                        l["id"].as<std::string>(""));
      for (const auto& item : l["items"]) {
        if (auto err = LoadItem(item, id, store)) return err;
      }
    }
    for (const auto& item : root["items"]) {
      std::string lib = item["library"].as<std::string>("");
      auto id = store.FindLibrary(lib);
      if (!id) return base::Errorf("item %q: no library %q", item["name"].as<std::string>(""), lib);
      if (auto err = LoadItem(item, *id, store)) return err;
    }
  } catch (const std::exception& e) {
    return base::Errorf("config %s: %s", path, e.what());
  }
  return {};
}

}  // namespace managersim
