// Figures of the upload command against the manager simulator on loopback:
//  (a) wall time of upload-file-to-cl for a 1 GiB file of random bytes, next to
//      `md5sum` of the same file plus `curl` streaming it chunked to a fresh upload
//      endpoint of the same simulator (goal: ratio <= 1.15). curl reads the file
//      with -T (a streamed upload, POST, chunked): --data-binary @file would load
//      it into memory, which curl refuses for 1 GiB;
//  (b) peak resident memory of the command for 16 MiB and 1 GiB (goal <= 32 MiB,
//      the same for both);
//  (c) TLS connections the simulator counts for one upload (goal 2);
//  (d) peak resident memory of the command when the manager's library record is a
//      60 MiB reply (under the 64 MiB cap): goal about twice the reply above the
//      command's own footprint of (b);
//  (d2) peak resident memory of the command when the manager hands out a library id
//       15 MiB long (refused before any request is built).
// Usage: upload_bench [--size-mib N] [--dir DIR]   (defaults: 1024, a temp dir)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rnb/rnb.h"
#include "support/manager_sim.h"
#include "utils/utils.h"
#include "support/paths.h"

namespace {

constexpr const char* kUser = "bench@local";

struct Ran {
  int status = -1;
  double seconds = 0;
  long max_rss_kib = 0;
};

// Runs argv with env (added to a minimal environment), output to /dev/null.
Ran Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_s = {"PATH=/usr/bin:/bin"};
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (auto& e : env_s) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int ws = 0;
  rusage ru{};
  wait4(pid, &ws, 0, &ru);
  Ran r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  r.max_rss_kib = ru.ru_maxrss;
  return r;
}

bool WriteRandomFile(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 gen(12345);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::size_t done = 0; done < bytes;) {
    for (auto& w : block) w = gen();
    std::size_t n = std::min(bytes - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  return static_cast<bool>(out);
}

std::string Which(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(dir) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  long size_mib = 1024;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--size-mib") size_mib = std::atol(argv[i + 1]);
    if (a == "--dir") dir = argv[i + 1];
  }
  std::string password = rnb::NewClientToken();  // a fresh one per run
  testsupport::ManagerSimOptions opt;
  opt.users = {{kUser, password}};
  opt.libraries = {"bench"};
  testsupport::ManagerSim sim(opt);
  if (!sim.ok()) {
    std::fprintf(stderr, "simulator: %s\n", sim.error().c_str());
    return 1;
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "upload-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    dir = tmpl;
  }
  const std::string command = testsupport::BinDir() + "/upload-file-to-cl";
  auto env_for = [&](const std::string& file) {
    return std::map<std::string, std::string>{
        {"SSL_CERT_FILE", sim.ca_file()}, {"hostname", sim.host_port()}, {"username", kUser},
        {"password", password},           {"insecure", "false"},         {"contentLibraryName", "bench"},
        {"filename", file},               {"sourceDirectory", dir}};
  };

  // (b) and (c) with a small file first.
  const std::string small = "small.bin";
  if (!WriteRandomFile(dir + "/" + small, 16u << 20)) return 1;
  auto before = sim.Stats();
  Ran rs = Spawn({command}, env_for(small));
  auto after = sim.Stats();
  int tls = after["tls_connections"].get<int>() - before["tls_connections"].get<int>();

  // (d) the same small upload to a manager whose library record is a 60 MiB reply
  // (its description fills it), read four times by the lookups; and to one whose
  // library id is 15 MiB long (d2), which is refused before it goes into any request.
  constexpr std::size_t kReplyBytes = 60u << 20;
  // The simulator's fault rules take bodies of up to 16 MiB.
  constexpr std::size_t kIdBytes = 15u << 20;
  // A simulator with one library, whose list of libraries is `list_reply` when given.
  auto with_library = [&](const std::string& name, const std::string& library_json, const std::string& list_reply,
                          bool& started) {
    const std::string config = dir + "/" + name + ".json";
    std::ofstream(config) << "{\"libraries\":[" << library_json << "]}";
    testsupport::ManagerSimOptions big_opt;
    big_opt.users = {{kUser, password}};
    big_opt.extra_args = {"--config", config};
    testsupport::ManagerSim big_sim(big_opt);
    started = big_sim.ok();
    if (started && !list_reply.empty()) {
      started = big_sim.SetFault({{"method", "GET"},
                                  {"path_regex", "^/rest/com/korvane/content/library$"},
                                  {"status", 200},
                                  {"content_type", "application/json"},
                                  {"body", list_reply}});
    }
    Ran r;
    if (started) {
      auto env = env_for(small);
      env["SSL_CERT_FILE"] = big_sim.ca_file();
      env["hostname"] = big_sim.host_port();
      r = Spawn({command}, env);
    } else {
      std::fprintf(stderr, "simulator with %s did not start or took no fault rule\n", name.c_str());
    }
    std::filesystem::remove(config);
    return r;
  };
  bool reply_sim_ok = false, id_sim_ok = false;
  Ran rr = with_library("big-library", "{\"name\":\"bench\",\"id\":\"big-lib\",\"description\":\"" +
                                           std::string(kReplyBytes - 200, 'd') + "\"}",
                        "", reply_sim_ok);
  Ran ri = with_library("big-id", "{\"name\":\"bench\"}",
                        "{\"value\":[\"" + std::string(kIdBytes, 'i') + "\"]}", id_sim_ok);

  const std::string big = "big.bin";
  const std::size_t big_bytes = static_cast<std::size_t>(size_mib) << 20;
  if (!WriteRandomFile(dir + "/" + big, big_bytes)) return 1;
  // Warm the page cache the same way for both contenders.
  Spawn({Which("cat"), dir + "/" + big}, {});

  // (a) the command.
  Ran rb = Spawn({command}, env_for(big));

  // (a) md5sum, then curl streaming to a fresh upload endpoint of the same simulator.
  Ran md5 = Spawn({Which("md5sum"), dir + "/" + big}, {});
  auto auth = std::make_shared<rnb::Authentication>(rnb::Authentication{.Hostname = sim.host_port(), .Username = kUser, .Password = password, .Insecure = false});
  auto soap = utils::NewURLFromArgs(sim.host_port(), kUser, password);
  setenv("SSL_CERT_FILE", sim.ca_file().c_str(), 1);
  auto conn = sdk::dravon::Client::NewClient(base::Context::Background(), utils::WithSDKPath(*soap), false);
  if (!conn) {
    std::fprintf(stderr, "connection: %s\n", conn.error().message().c_str());
    return 1;
  }
  rnb::RestClient rc(base::Context::Background(), sdk::dravon::rest::Client::NewClient(**conn), auth);
  std::FILE* keep_stdout = stdout;
  stdout = std::fopen("/dev/null", "w");  // the client's "body:" lines
  Ran curl;
  std::string curl_err;
  if (auto err = rc.Login(base::Context::Background())) {
    curl_err = err.message();
  } else {
    auto lib = rc.FindContentLibraryByName(base::Context::Background(), "bench");
    auto item = rc.CreateLibraryItem(base::Context::Background(), (*lib)->ID, "curl.bin");
    auto session = rc.CreateUpdateSession(base::Context::Background(), *item);
    auto upd = rc.GetUpdateURL(base::Context::Background(), *session, dir, big);
    if (!upd) {
      curl_err = upd.error().message();
    } else {
      std::string cookie = rc.Client->HTTPClient().jar()->CookieHeader(rc.Client->BaseURL() + "/");
      curl = Spawn({Which("curl"), "-sS", "-f", "--noproxy", "*", "--cacert", sim.ca_file(), "-X", "POST",
                    "-H", "Transfer-Encoding: chunked", "-H", "Content-Type: application/octet-stream",
                    "-H", "korvane-api-session-id: " + *session, "-H", "Cookie: " + cookie,
                    "-T", dir + "/" + big, upd->UploadEndpoint.URI},
                   {});
      if (curl.status != 0) curl_err = "curl exited with " + std::to_string(curl.status);
    }
    rc.Logout(base::Context::Background()).Ignore();
  }
  std::fclose(stdout);
  stdout = keep_stdout;

  std::printf("upload-file-to-cl benchmark, %ld MiB file, simulator on %s\n", size_mib, sim.base_url().c_str());
  std::printf("(a) command time            %.2f s (exit %d)\n", rb.seconds, rb.status);
  if (curl_err.empty()) {
    double base = md5.seconds + curl.seconds;
    std::printf("    md5sum + curl time      %.2f s (md5sum %.2f s, curl %.2f s)\n", base, md5.seconds, curl.seconds);
    std::printf("    ratio                   %.3f (goal <= 1.15)\n", rb.seconds / base);
  } else {
    std::printf("    md5sum + curl           failed: %s\n", curl_err.c_str());
  }
  std::printf("(b) peak RSS, 16 MiB file   %.1f MiB (exit %d)\n", static_cast<double>(rs.max_rss_kib) / 1024, rs.status);
  std::printf("    peak RSS, %ld MiB file  %.1f MiB (goal <= 32 MiB, same for both)\n", size_mib,
              static_cast<double>(rb.max_rss_kib) / 1024);
  std::printf("(c) TLS connections         %d (goal 2)\n", tls);
  if (reply_sim_ok) {
    double reply_mib = static_cast<double>(kReplyBytes) / (1 << 20);
    double extra = static_cast<double>(rr.max_rss_kib - rs.max_rss_kib) / 1024;
    std::printf("(d) peak RSS, %.0f MiB reply   %.1f MiB (exit %d): %.1f MiB above (b) = %.2f x the reply (goal about 2)\n",
                reply_mib, static_cast<double>(rr.max_rss_kib) / 1024, rr.status, extra, extra / reply_mib);
  } else {
    std::printf("(d) the simulator with a 60 MiB library record did not start\n");
  }
  if (id_sim_ok) {
    std::printf("(d2) peak RSS, 15 MiB library id %.1f MiB (exit %d, the id refused before any request is built)\n",
                static_cast<double>(ri.max_rss_kib) / 1024, ri.status);
  } else {
    std::printf("(d2) the simulator with a 15 MiB library id did not start\n");
  }
  if (own_dir) std::filesystem::remove_all(dir);
  return rb.status == 0 && rs.status == 0 ? 0 : 1;
}
