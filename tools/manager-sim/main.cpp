// manager-sim: an offline stand-in for a virtualization manager (see --help).
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/format.h"
#include "simkit/listen.h"
#include "simkit/private_file.h"
#include "simkit/stop_signals.h"
#include "simkit/random.h"
#include "simkit/start.h"
#include "manager-sim/inventory.h"
#include "manager-sim/inventory_setup.h"
#include "manager-sim/options.h"
#include "manager-sim/rest.h"
#include "manager-sim/soap.h"
#include "manager-sim/store.h"

namespace fs = std::filesystem;
using namespace managersim;

namespace {

[[noreturn]] void Die(const std::string& message, int status = 1) {
  std::cerr << "manager-sim: " << message << "\n";
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Replies of property collections are megabytes, built and freed once per call:
  // keep such buffers in the heap and the heap from shrinking, so that each reply
  // is written to memory already mapped (a fresh mapping costs a page fault per 4 KiB).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Signals are taken by one thread (below) so the server can stop cleanly.
  const sigset_t stop_signals = tools::BlockStopSignals();

  std::vector<std::string> args(argv + 1, argv + argc);
  auto inventory_opts = TakeInventoryOptions(args);
  if (!inventory_opts) Die(inventory_opts.error().message() + " (see --help)", 2);
  auto opts = ParseOptions(args);
  if (!opts) Die(opts.error().message() + " (see --help)", 2);
  if (opts->help) {
    std::cout << Usage() << InventoryUsage();
    return 0;
  }
  auto listen = tools::ParseListen(opts->listen, 443);
  if (!listen) Die(listen.error().message(), 2);

  std::FILE* log = stderr;
  if (!opts->log.empty()) {
    log = std::fopen(opts->log.c_str(), "a");
    if (log == nullptr) Die("cannot open the log file " + opts->log);
  }

  std::string data_dir = opts->data_dir;
  bool own_data_dir = false;
  if (data_dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "manager-sim-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) Die("cannot create a temporary data directory");
    data_dir = tmpl;
    own_data_dir = true;
  } else {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) Die("cannot create the data directory " + data_dir + ": " + ec.message());
  }

  Store store(data_dir, std::chrono::seconds(opts->session_idle_seconds));
  if (!opts->users.empty()) {
    std::cerr << "manager-sim: warning: --user puts a password on the command line, where every local user can "
                 "read it; give users in a private --config file instead\n";
  }
  for (const auto& [name, password] : opts->users) store.AddUser(name, password);
  for (const auto& lib : opts->libraries) store.AddLibrary(lib, "");
  for (const auto& config : opts->configs) {
    if (auto err = LoadConfig(config, store)) Die(err.message());
  }
  if (!store.HasUsers()) std::cerr << "manager-sim: no users configured (--config): every login will fail\n";

  // The test hooks read and change everything; only who can read this token may use them.
  const std::string hook_token = tools::RandomHex(24);
  if (!opts->sim_token_out.empty()) {
    if (auto err = tools::WritePrivateFile(opts->sim_token_out, hook_token + "\n")) Die(err.message());
  }
  AboutInfo about;
  auto inventory = std::make_shared<Inventory>();
  // The root folder that the service content names exists on every manager, also
  // one without any inventory (a configuration may still change it).
  if (auto err = inventory->Put("Folder", "group-d1", {{"name", "Datacenters"}})) Die(err.message());
  if (inventory_opts->scale > 0) {
    if (auto err = inventory->Generate(inventory_opts->scale)) Die(err.message());
  }
  for (const auto& config : opts->configs) {
    if (auto err = LoadInventoryConfig(config, *inventory, about)) Die(err.message());
  }
  for (const auto& [field, value] : inventory_opts->about) SetAbout(about, field, value).Ignore();
  inventory->SetTaskDuration(std::chrono::milliseconds(static_cast<long long>(inventory_opts->task_seconds * 1000)));
  auto started = tools::sim::StartServer(
      {.listen = *listen, .cert_file = opts->cert, .key_file = opts->key, .ca_name = "manager-sim CA"},
      {.log = log,
       .hook_token = hook_token,
       .keep_alive = std::chrono::seconds(opts->keep_alive_seconds),
       .error = ReplyStatus},
      [&](tools::sim::SimServer& s) {
        RegisterSoap(s.router(), store, about, inventory);
        RegisterInventoryHooks(s.router(), inventory);
        s.SetStatsExtra([inventory] { return nlohmann::json{{"soap_methods", inventory->MethodCounts()}}; });
        RegisterRest(s.router(), store);
        s.router().Add("GET", "/_sim/state",
                       [&store](tools::sim::Call& call) { ReplyJson(call, 200, store.Snapshot()); });
      });
  if (!started) Die(started.error().message());
  auto& server = started->server;
  if (!opts->ca_out.empty()) {
    if (auto err = tools::WritePrivateFile(opts->ca_out, started->ca_pem)) Die(err.message());
  }
  const std::string& url = started->url;
  std::cout << "manager-sim listening on " << url << std::endl;
  if (!opts->ready_file.empty()) {
    if (auto err = tools::WritePrivateFile(opts->ready_file, url + "\n")) Die(err.message());
  }

  {
    tools::StopOnSignals stopper(stop_signals, [&server] { server->Stop(); });
    server->Run();
  }

  if (own_data_dir) {
    std::error_code ec;
    fs::remove_all(data_dir, ec);
  }
  if (log != stderr) std::fclose(log);
  return 0;
}
