/*
 * Turns the command line into an Options value and loads configuration files into the Store.
 * ParseOptions checks each option and the combinations of options, and returns the first error it
 * finds. LoadConfig reads one YAML or JSON file in three passes: users, then libraries with their
 * nested items, then top-level items. A top-level item finds its library by name, so it may name a
 * library from the same file, from an earlier --config or from --library, because main adds those
 * before any config. CheckId is applied to every fixed id before the Store sees it.
 */
#include "manager-sim/options.h"

#include <yaml-cpp/yaml.h>

#include <map>

#include "base/format.h"
#include "simkit/args.h"

namespace managersim {

// A single raw string literal; main prints it and then InventoryUsage() when --help is given.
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
  --config FILE        users, libraries and items from a YAML or JSON file
                       (repeatable, loaded in order):
                         users: [{name: u, password: p}]
                         libraries:
                           - name: lib
                             id: optional-fixed-id
                             description: text
                             items:
                               - name: item.iso
                                 id: optional-fixed-id
                                 type: file
                                 files: [{name: item.iso, content: "bytes as text"}]
                         items: [{library: lib, name: other, files: [...]}]
                       A file may give "size: N" instead of "content" (N bytes of 'x').
                       Fixed ids are 1 to 128 letters, digits, '.', '_', ':' or '-'.
                       Keep a file with passwords private (mode 0600).
  --user NAME:PASSWORD a user that may log in (repeatable). The password is then
                       visible to every local user in the process list: prefer
                       --config. There are no built-in users: without one every
                       login fails.
  --library NAME       an empty content library (repeatable; names may repeat).
  --data-dir DIR       where uploaded and stored files are kept (default: a fresh
                       temporary directory, removed on exit).
  --cert FILE --key FILE
                       the server certificate (PEM, chain allowed) and key. Without
                       them a CA and a server certificate for the listen address
                       and "localhost" are generated at start.
  --ca-out FILE        write the generated CA certificate (PEM) to FILE.
  --ready-file FILE    once listening, write the base URL (https://ADDR:PORT) to FILE.
  --sim-token-out FILE write the token of the test hooks to FILE (mode 0600). The
                       token is generated at start; without this option the hooks
                       cannot be used.
  --keep-alive SECONDS how long an idle kept-alive connection stays open (default 5).
  --session-idle-timeout SECONDS
                       SOAP and REST sessions unused this long end (default 1800).
  --log FILE           request log (default standard error): one line per request
                       with time, method, path, status, bytes in and out, duration.
                       Passwords, cookies and other headers are never written.
  --help               this text.

On start one line is printed: "manager-sim listening on https://ADDR:PORT".

Limits: request bodies of the SOAP and REST calls are capped at 16 MiB (413
beyond); uploads to /cls/data/ are streamed to the data directory whatever their
size. Credentials are checked before a body is read. A connection is served by a
thread of its own (up to 512 at once).

Offline use with the upload command: put "users: [{name: me, password: SECRET}]"
in a private file users.yaml and start
  manager-sim --config users.yaml --library lib --ca-out ca.pem --ready-file ready
then run the command with hostname set to the address of the ready file (without
":443"), insecure=false and SSL_CERT_FILE=ca.pem so the generated CA is trusted.

Test hooks (same server, not part of the manager's interface). Every hook
request needs the header "Authorization: Bearer TOKEN" with the token written by
--sim-token-out; without it the answer is 401:
  GET    /_sim/stats   {"tls_connections":N,"requests":N,"connections_open":N}:
                       TLS connections that carried a manager request (a kept-alive
                       connection counts once), manager requests (hook requests are
                       not counted) and connections being served now.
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

// Options are taken in order from left to right. Any value option that is not valid returns its
// error at once, so nothing after it is parsed.
base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  // Each name maps to the field it sets, so a repeated single-valued option overwrites the earlier
  // value and the last one wins.
  std::map<std::string, std::string*> single = {
      {"listen", &o.listen}, {"data-dir", &o.data_dir},     {"cert", &o.cert},
      {"key", &o.key},       {"ca-out", &o.ca_out},         {"ready-file", &o.ready_file},
      {"log", &o.log},       {"sim-token-out", &o.sim_token_out}};
  // The same table serves both second counts, so both get the same range check below.
  std::map<std::string, int*> seconds = {{"keep-alive", &o.keep_alive_seconds},
                                         {"session-idle-timeout", &o.session_idle_seconds}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Help sets a flag and parsing goes on. Later errors, including the --cert/--key checks after
    // the loop, are still returned. For example, "--help --cert x" fails instead of printing the
    // usage.
    if (arg == "--help" || arg == "-h" || arg == "-help") {
      o.help = true;
      continue;
    }
    // The predicate lists every name that is accepted. The final else below handles whatever
    // accepted name is left as --library, so a name added here needs its own branch above that
    // else.
    auto opt = tools::TakeOption(args, i, [&](const std::string& n) {
      return single.count(n) || seconds.count(n) || n == "user" || n == "library" || n == "config";
    });
    if (!opt) return opt.error();
    const std::string& name = opt->name;
    const std::string& value = opt->value;
    if (auto it = single.find(name); it != single.end()) {
      *it->second = value;
    } else if (auto sec = seconds.find(name); sec != seconds.end()) {
      // At most 7 digits keeps std::stoi below overflow (the largest is 9999999). The digit test
      // rejects "-5", "+5" and "1e3". Zero padding passes: "0030" gives 30, and "000" fails only
      // through the stoi == 0 test.
      if (value.empty() || value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) == 0) {
        return base::Errorf("--%s wants a whole number of seconds above 0, got %q", name, value);
      }
      *sec->second = std::stoi(value);
    } else if (name == "config") {
      o.configs.push_back(value);
    } else if (name == "user") {
      auto user = tools::ParseUserOption(value);
      if (!user) return user.error();
      o.users.push_back(*user);
    } else {
      o.libraries.push_back(value);
    }
  }
  // Both are required, or neither. A certificate without its key, or a key without its
  // certificate, cannot be served.
  if (o.cert.empty() != o.key.empty()) return base::Errorf("--cert and --key go together");
  // --ca-out writes the generated CA, which exists only when no certificate is given.
  if (!o.cert.empty() && !o.ca_out.empty()) return base::Errorf("--ca-out needs a generated certificate (no --cert)");
  return o;
}

namespace {

// Creates one item in the given library and then its files in order. An empty fixed id lets the
// Store choose the id. The type defaults to "file". An error on a later file returns without
// removing the item or the files already stored.
base::Error LoadItem(const YAML::Node& node, const std::string& library_id, Store& store) {
  std::string name = node["name"].as<std::string>("");
  const std::string fixed_id = node["id"].as<std::string>("");
  if (!fixed_id.empty()) {
    if (auto err = CheckId(fixed_id)) return base::Errorf("item %q: %s", name, err.message());
  }
  auto id = store.CreateItem(library_id, name, node["type"].as<std::string>("file"),
                             node["description"].as<std::string>(""), "", fixed_id);
  if (!id) return base::Errorf("item %q: %s", name, id.error().message);
  for (const auto& f : node["files"]) {
    std::string content;
    // "content" wins when both "content" and "size" are given.
    if (f["content"]) {
      content = f["content"].as<std::string>();
    } else {
      // "size: 3" gives "xxx". When neither key is present the size defaults to 0, which gives an
      // empty file.
      content.assign(f["size"].as<std::size_t>(0), 'x');
    }
    // A file without a name takes the item's name, so one file per item needs no name of its own.
    if (auto put = store.PutItemFile(*id, f["name"].as<std::string>(name), content); !put) {
      return base::Errorf("item %q: %s", name, put.error().message);
    }
  }
  return {};
}

}  // namespace

// The allowed set has no '/', '%' or space, and a leading '.' is refused, so ".", ".." and
// ".hidden" fail. "lib-1:a" passes; "a/b" and a 129-character id fail.
base::Error CheckId(const std::string& id) {
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._:-";
  if (id.empty() || id.size() > 128 || id.front() == '.' || id.find_first_not_of(kAllowed) != std::string::npos) {
    return base::Errorf("the id %q is not 1 to 128 letters, digits, '.', '_', ':' or '-' (not starting with '.')", id);
  }
  return {};
}

// as<std::string>() without a default throws when a user has no name or password, or a library has
// no name. The catch below reports that error together with the file path.
base::Error LoadConfig(const std::string& path, Store& store) {
  try {
    // A missing file or bad syntax throws here. JSON is accepted because it parses as YAML.
    YAML::Node root = YAML::LoadFile(path);  // JSON is read as YAML
    for (const auto& u : root["users"]) {
      store.AddUser(u["name"].as<std::string>(), u["password"].as<std::string>());
    }
    // Library fixed ids are checked here, before AddLibrary; item ids are checked in LoadItem.
    for (const auto& l : root["libraries"]) {
      const std::string fixed_id = l["id"].as<std::string>("");
      if (!fixed_id.empty()) {
        if (auto err = CheckId(fixed_id)) return base::Errorf("config %s: library %q: %s", path, l["name"].as<std::string>(""), err.message());
      }
      // The returned id, fixed or generated, is the one the nested items are created under.
      std::string id = store.AddLibrary(l["name"].as<std::string>(), l["description"].as<std::string>(""), fixed_id);
      for (const auto& item : l["items"]) {
        if (auto err = LoadItem(item, id, store)) return err;
      }
    }
    // These are loaded after all the libraries of this file, so they can name a library defined
    // further down the same file.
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
