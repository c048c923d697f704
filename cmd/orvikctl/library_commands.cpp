// orvikctl library ls | items | download | upload: the manager's content libraries
// through the library's content library client, as the upload command uses it.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "commands.h"
#include "manager.h"
#include "output.h"
#include "rnb/rnb.h"
#include "upload.h"

namespace orvikctl {

namespace {

// What `library ls` and `library items` print for scripts.
struct LibraryRow {
  // Rows are filled in RunLs, and Fields gives each member the key it carries in the JSON or YAML
  // output; Items is the length of the library's item id list.
  static constexpr std::string_view kTypeName = "orvikctl.Library";
  std::string Name, ID, Type;
  std::int64_t Items = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &LibraryRow::Name, {.json = "name"}),
                      base::Field("ID", &LibraryRow::ID, {.json = "id"}),
                      base::Field("Type", &LibraryRow::Type, {.json = "type"}),
                      base::Field("Items", &LibraryRow::Items, {.json = "items"})};
  }
};

// One file of an item, as the manager lists it inside a download session; RunItems nests these in
// ItemRow.Files.
struct FileRow {
  static constexpr std::string_view kTypeName = "orvikctl.File";
  std::string Name;
  std::int64_t Size = 0;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &FileRow::Name, {.json = "name"}),
                      base::Field("Size", &FileRow::Size, {.json = "size"})};
  }
};

// One item of a library as RunItems prints it: Name, ID, Type and Size are copied from the item,
// and Files is filled from a download session opened for that item.
struct ItemRow {
  static constexpr std::string_view kTypeName = "orvikctl.Item";
  std::string Name, ID, Type;
  std::int64_t Size = 0;
  std::vector<FileRow> Files;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &ItemRow::Name, {.json = "name"}),
                      base::Field("ID", &ItemRow::ID, {.json = "id"}),
                      base::Field("Type", &ItemRow::Type, {.json = "type"}),
                      base::Field("Size", &ItemRow::Size, {.json = "size"}),
                      base::Field("Files", &ItemRow::Files, {.json = "files"})};
  }
};

// The context of the running command: SIGINT and SIGTERM cancel it, so that a
// download interrupted by hand still deletes its session and logs out. A second
// signal ends the process as usual.
base::Context g_ctx = base::Context::WithCancel(base::Context::Background());

// Cancelling g_ctx makes the requests in flight, and the wait in Prepare, return errors, so the
// command unwinds through the destructors. Resetting the signal to SIG_DFL is what lets a second
// signal end the process.
void OnSignal(int sig) {
  g_ctx.Cancel();
  ::signal(sig, SIG_DFL);
}

// Clean-up requests get a fresh context: the command's may be cancelled already.
base::Context CleanupContext() { return base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(30)); }

// A REST session with the manager, logged out on every way out.
class Session {
 public:
  // The order is credentials from the environment, then the REST client, then login with g_ctx.
  // The Session exists before login so that an error return destroys it, but logged_in_ is set
  // only after a successful login, so a failed login sends no logout.
  static base::Result<std::unique_ptr<Session>> Open() {
    auto auth = AuthFromEnv();
    if (!auth) return auth.error();
    auto client = uploadcmd::newRestClient(auth->Hostname, auth->Username, auth->Password, auth->Insecure);
    if (!client) return base::Errorf("connection creation failed: %+v", client.error());
    std::unique_ptr<Session> s(new Session(std::move(*client)));
    // Login uses the command's context, so a signal during login makes it fail like any other
    // error.
    if (auto err = s->rc().Login(g_ctx)) return base::Errorf("login failed: %+v", err);
    s->logged_in_ = true;
    return s;
  }
  // Logout runs on CleanupContext, so it is still sent after a signal has cancelled g_ctx. A
  // failed logout is only logged, because a destructor cannot report it.
  ~Session() {
    if (!logged_in_) return;
    if (auto err = rc().Logout(CleanupContext())) base::log::Errorf("logout failed: %v", err);
  }
  // The reference stays valid only as long as this Session. Any DownloadSession built on it must
  // be destroyed first.
  rnb::RestClient& rc() { return *handle_->RestClient; }

 private:
  // The constructor is private, so sessions are made only through Open, which logs in.
  explicit Session(std::unique_ptr<uploadcmd::RestClientLessK8sDependency> h) : handle_(std::move(h)) {}
  std::unique_ptr<uploadcmd::RestClientLessK8sDependency> handle_;
  bool logged_in_ = false;
};

// A download session, deleted on every way out.
class DownloadSession {
 public:
  // The constructor only stores a reference to rc. In RunItems and RunDownload the DownloadSession
  // is a local declared after the OpenedLibrary, so it is destroyed, and its delete request sent,
  // before the Session logs out.
  DownloadSession(rnb::RestClient& rc, std::string id) : rc_(rc), id_(std::move(id)) {}
  // Deletion is tried on every exit path, including error returns and cancellation. It uses a
  // fresh 30-second context, and a failure only gives a warning.
  ~DownloadSession() {
    if (auto err = rc_.DeleteDownloadSession(CleanupContext(), id_)) {
      base::log::Warnf("could not delete the download session %s: %v", id_, err);
    }
  }
  const std::string& id() const { return id_; }

 private:
  rnb::RestClient& rc_;
  std::string id_;
};

// An empty id from the manager is an error returned before any DownloadSession exists, so no
// delete request is ever sent for it.
base::Result<std::unique_ptr<DownloadSession>> OpenDownload(rnb::RestClient& rc, const rnb::ContentLibraryItem& item) {
  auto id = rc.CreateDownloadSession(g_ctx, item.ID);
  if (!id) return base::Errorf("cannot open a download session for item %q: %v", item.Name, id.error());
  if (id->empty()) return base::Errorf("cannot open a download session for item %q: the manager gave no id", item.Name);
  return std::make_unique<DownloadSession>(rc, *id);
}

// The library named (or with the id) `text`; the first of that name.
base::Result<rnb::ContentLibrary> FindLibrary(rnb::RestClient& rc, const std::string& text) {
  // There is one listing and two passes. Names are tried before ids, so a library whose name
  // equals another library's id is picked by name. Libraries with an empty id are skipped in the
  // second pass, so empty text cannot match them by id.
  auto libs = rc.ListContentLibrary(g_ctx);
  if (!libs) return base::Errorf("cannot list the content libraries: %v", libs.error());
  for (const auto& l : *libs) {
    if (l.Name == text) return l;
  }
  for (const auto& l : *libs) {
    if (!l.ID.empty() && l.ID == text) return l;
  }
  return base::Errorf("content library %q not found", text);
}

// One request gets the item ids, then one request reads each item. The result keeps the order of
// the ids, and any item that cannot be read fails the whole list.
base::Result<std::vector<rnb::ContentLibraryItem>> Items(rnb::RestClient& rc, const rnb::ContentLibrary& lib) {
  auto ids = rc.GetContentLibraryItemsByLibraryID(g_ctx, lib.ID);
  if (!ids) return base::Errorf("cannot list the items of content library %q: %v", lib.Name, ids.error());
  std::vector<rnb::ContentLibraryItem> items;
  for (const auto& id : *ids) {
    auto item = rc.GetContentLibraryItem(g_ctx, id);
    if (!item) return base::Errorf("cannot read item %s of content library %q: %v", id, lib.Name, item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// The files are listed by session id, not item id. The item is used only to name the item in the
// error.
base::Result<std::vector<rnb::ContentLibraryFile>> Files(rnb::RestClient& rc, const DownloadSession& session,
                                                         const rnb::ContentLibraryItem& item) {
  auto files = rc.ListContentLibraryItemFiles(g_ctx, session.id());
  if (!files) return base::Errorf("cannot list the files of item %q: %v", item.Name, files.error());
  return files;
}

// Prints a plain decimal with no separators, for example 1048576 becomes "1048576". It is used
// both for item counts and for sizes in bytes.
std::string Size(std::int64_t n) { return base::Sprintf("%d", static_cast<long long>(n)); }

// A session, the library named `name` and its items: what the commands on one
// library start from.
struct OpenedLibrary {
  // Members are destroyed in reverse order, so session, declared first, outlives library and
  // items.
  std::unique_ptr<Session> session;
  rnb::ContentLibrary library;
  std::vector<rnb::ContentLibraryItem> items;
};

// Stops at the first failure. On those returns the open Session is destroyed there, so it logs out
// before the command prints its error.
base::Result<OpenedLibrary> OpenLibrary(const std::string& name) {
  auto s = Session::Open();
  if (!s) return s.error();
  auto lib = FindLibrary((*s)->rc(), name);
  if (!lib) return lib.error();
  auto items = Items((*s)->rc(), *lib);
  if (!items) return items.error();
  return OpenedLibrary{std::move(*s), std::move(*lib), std::move(*items)};
}

// The arguments are checked fully, including the output format, before any connection is made, so
// a bad command line never logs in.
int RunLs(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {"json"}, {"output"});
  if (!p.error.empty()) return UsageError("library ls", p.error);
  if (!p.positional.empty()) return UsageError("library ls", "unexpected argument \"" + p.positional[0] + "\"");
  auto format = OutputFormat(p.values);
  if (!format) return UsageError("library ls", format.error().message());
  auto s = Session::Open();
  if (!s) return Fail(s.error().message());
  auto libs = (*s)->rc().ListContentLibrary(g_ctx);
  if (!libs) return Fail("cannot list the content libraries: " + libs.error().message());
  std::vector<LibraryRow> rows;
  for (const auto& l : *libs) {
    // Items are counted from the id list alone, without reading each item as Items() does.
    auto ids = (*s)->rc().GetContentLibraryItemsByLibraryID(g_ctx, l.ID);
    if (!ids) return Fail(base::Sprintf("cannot list the items of content library %q: %v", l.Name, ids.error()));
    rows.push_back({l.Name, l.ID, l.Type, static_cast<std::int64_t>(ids->size())});
  }
  // Any format other than text prints the rows as one document. Text prints a table headed NAME,
  // ID, TYPE, ITEMS.
  if (*format != Format::kText) {
    PrintDocument(base::json::Marshal(rows), *format);
    return kExitOK;
  }
  std::vector<std::vector<std::string>> table = {{"NAME", "ID", "TYPE", "ITEMS"}};
  for (const auto& r : rows) table.push_back({r.Name, r.ID, r.Type, Size(r.Items)});
  Out(Table(table));
  return kExitOK;
}

// Works like RunLs, but it needs exactly one LIBRARY and also lists each item's files.
int RunItems(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {"json"}, {"output"});
  if (!p.error.empty()) return UsageError("library items", p.error);
  if (p.positional.size() != 1) return UsageError("library items", "expected LIBRARY");
  auto format = OutputFormat(p.values);
  if (!format) return UsageError("library items", format.error().message());
  auto opened = OpenLibrary(p.positional[0]);
  if (!opened) return Fail(opened.error().message());
  auto& [s, lib, items] = *opened;
  rnb::RestClient& rc = s->rc();
  std::vector<ItemRow> rows;
  for (const auto& item : items) {
    // Files starts empty and is filled from the download session below.
    ItemRow row{item.Name, item.ID, item.Type, item.Size, {}};
    // The manager lists an item's files only inside a download session.
    auto session = OpenDownload(rc, item);
    if (!session) return Fail(session.error().message());
    // The session is a local of this loop body, so it is deleted at the end of each pass: at most
    // one session is open at a time. A Fail return deletes it too.
    auto files = Files(rc, **session, item);
    if (!files) return Fail(files.error().message());
    for (const auto& f : *files) row.Files.push_back({f.Name, f.Size});
    rows.push_back(std::move(row));
  }
  if (*format != Format::kText) {
    PrintDocument(base::json::Marshal(rows), *format);
    return kExitOK;
  }
  std::vector<std::vector<std::string>> table = {{"NAME", "ID", "TYPE", "SIZE", "FILES"}};
  for (const auto& r : rows) {
    std::string files;
    // File names are joined by commas, for example "disk.ovf,disk.vmdk". An item with no files
    // shows "-".
    for (const auto& f : r.Files) files += (files.empty() ? "" : ",") + f.Name;
    table.push_back({r.Name, r.ID, r.Type, Size(r.Size), files.empty() ? "-" : files});
  }
  Out(Table(table));
  return kExitOK;
}

// A file name from the manager becomes a path in DIR only when it names a file
// right there: no separator, no "." or "..", no NUL.
bool SafeFileName(const std::string& name) {
  // Only '/' is treated as a separator. For example "a.vmdk" passes, while "../a" and "sub/a" are
  // refused.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Asks the manager to prepare the file and waits until it is.
base::Result<rnb::ContentLibraryFile> Prepare(rnb::RestClient& rc, const DownloadSession& session,
                                              const std::string& name) {
  // The first request asks the manager to prepare the file, and later passes only poll its state.
  // The 10-minute deadline is measured on the steady clock from after that first request.
  auto f = rc.PrepareContentLibraryItemFile(g_ctx, session.id(), name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    if (!f) return base::Errorf("cannot prepare %q for download: %v", name, f.error());
    // Ready means PREPARED and a non-empty download URI. PREPARED without a URI keeps the loop
    // polling.
    if (f->Status == "PREPARED" && !f->DownloadEndpoint.URI.empty()) return f;
    // An empty status counts as failure, just like ERROR. Any other status is taken as still in
    // progress.
    if (f->Status == "ERROR" || f->Status.empty()) {
      return base::Errorf("the manager could not prepare %q for download (status %q)", name, f->Status);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Errorf("%q was not prepared for download within 10m0s", name);
    }
    // Polls every 500 ms. The sleep takes g_ctx, so once a signal cancels the command the wait
    // returns that error.
    if (auto err = base::Sleep(g_ctx, std::chrono::milliseconds(500))) return err;
    // The new result is checked at the top of the loop, just like the first one.
    f = rc.GetContentLibraryItemPreparedFile(g_ctx, session.id(), name);
  }
}

// All checks come before any transfer: the arguments, the directory, the library, the item, and
// then every file name and target path. Only after that are the files prepared and downloaded.
int RunDownload(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {"force"}, {});
  if (!p.error.empty()) return UsageError("library download", p.error);
  if (p.positional.size() < 2 || p.positional.size() > 3) {
    return UsageError("library download", "expected LIBRARY ITEM [DIR]");
  }
  // With no DIR the current directory is used.
  const std::string dir = p.positional.size() == 3 ? p.positional[2] : ".";
  struct stat st {};
  // stat follows symbolic links, so a link to a directory is accepted as DIR.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(base::Sprintf("%q is not a directory", dir));
  auto opened = OpenLibrary(p.positional[0]);
  if (!opened) return Fail(opened.error().message());
  auto& [s, lib, items] = *opened;
  rnb::RestClient& rc = s->rc();
  const rnb::ContentLibraryItem* item = nullptr;
  for (const auto& i : items) {
    // Every name is tried before any id, so the first item with a matching name wins over an item
    // whose id matches.
    if (!item && i.Name == p.positional[1]) item = &i;
  }
  for (const auto& i : items) {
    if (!item && !i.ID.empty() && i.ID == p.positional[1]) item = &i;
  }
  if (!item) return Fail(base::Sprintf("item %q not found in content library %q", p.positional[1], lib.Name));
  auto session = OpenDownload(rc, *item);
  if (!session) return Fail(session.error().message());
  auto files = Files(rc, **session, *item);
  if (!files) return Fail(files.error().message());
  // Every name and every target is checked before the first byte is written.
  for (const auto& f : *files) {
    if (!SafeFileName(f.Name)) {
      return Fail(base::Sprintf("refusing the file name %q from the manager: it does not name a file in %s", f.Name,
                                dir));
    }
    const std::string path = rnb::JoinPath(dir, f.Name);
    // lstat does not follow links, so any existing entry, a dangling link included, stops the
    // command unless --force is given. With --force nothing is checked here.
    if (!p.Has("force") && ::lstat(path.c_str(), &st) == 0) {
      return Fail(base::Sprintf("%s exists; use --force to overwrite it", path));
    }
  }
  // Files are prepared and downloaded one after another. A failure stops the command and leaves
  // the files already written in DIR; the session is still deleted on the way out.
  for (const auto& f : *files) {
    auto ready = Prepare(rc, **session, f.Name);
    if (!ready) return Fail(ready.error().message());
    const std::string path = rnb::JoinPath(dir, f.Name);
    // The URI and size come from the prepared file, not from the earlier listing.
    if (auto err = rc.Download(g_ctx, ready->DownloadEndpoint.URI, path, ready->Size)) {
      return Fail(base::Sprintf("cannot download %q: %v", f.Name, err));
    }
    Out(path + "\n");
  }
  return kExitOK;
}

// Opens no Session of its own. The credentials from the environment go to
// uploadcmd::uploadFileToContentLibrary, which does the whole upload.
int RunUpload(const std::vector<std::string>& args) {
  ParsedArgs p = ParseArgs(args, {}, {});
  if (!p.error.empty()) return UsageError("library upload", p.error);
  if (p.positional.size() != 2) return UsageError("library upload", "expected LIBRARY FILE");
  const std::string& library = p.positional[0];
  const std::string& file = p.positional[1];
  const auto slash = file.rfind('/');
  // FILE is split at its last '/'. For example "/tmp/a.ova" gives "/tmp" and "a.ova", "/a.ova"
  // gives "/" and "a.ova", and "a.ova" gives "." and "a.ova".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  // A FILE ending in '/', such as "images/", leaves the name empty and is a usage error.
  if (name.empty()) return UsageError("library upload", "FILE must name a file, not \"" + file + "\"");
  auto auth = AuthFromEnv();
  if (!auth) return Fail(auth.error().message());
  base::Error err = uploadcmd::uploadFileToContentLibrary(auth->Hostname, auth->Username, auth->Password,
                                                          auth->Insecure, library, name, dir);
  if (err) {
    return Fail(base::Sprintf("failed to upload file %s from directory %s to content library %s: %s", name, dir,
                              library, err.message()));
  }
  Out(base::Sprintf("successfully uploaded file %s from directory %s to content library %s\n", name, dir, library));
  return kExitOK;
}

// Every library command: reply bodies go to standard error with --verbose and
// nowhere otherwise (standard output carries the results), and a signal cancels
// the command's requests instead of ending the process mid-session.
std::function<int(const std::vector<std::string>&)> Wrap(int (*run)(const std::vector<std::string>&)) {
  // The body output and the signal handlers are set up when the command runs, not when it is
  // registered.
  return [run](const std::vector<std::string>& args) {
    // nullptr turns the reply bodies off.
    rnb::SetBodyOutput(Verbose() ? stderr : nullptr);
    struct sigaction sa {};
    // The struct is zero-initialised, so no flags are set and no extra signals are blocked.
    // OnSignal itself restores the default action.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return run(args);
  };
}

// Appended to the help text of each of the library commands.
constexpr const char* kLibraryEnv =
    "The manager is named by the environment variables hostname, username, password and insecure\n"
    "(see 'orvikctl --help').\n";

}  // namespace

// Each entry gives a name, a one-line summary, the full help text and the runner. Every runner
// passes through Wrap.
std::vector<Command> LibraryCommands() {
  return {
      {"library ls", "List the manager's content libraries",
       std::string("Usage: orvikctl library ls [-o json|yaml]\n\n"
                   "Prints one line per content library: name, id, type and number of items.\n\n"
                   "Options:\n"
                   "  -o, --output FMT   json or yaml instead of the table; --json is -o json\n\n") +
           kLibraryEnv,
       Wrap(RunLs)},
      {"library items", "List the items of a content library with their files",
       std::string("Usage: orvikctl library items LIBRARY [-o json|yaml]\n\n"
                   "Prints one line per item of the library LIBRARY (name or id): name, id, type, size\n"
                   "in bytes and the names of its files. The manager lists an item's files only in a\n"
                   "download session: one is opened for each item and deleted at once.\n\n"
                   "Options:\n"
                   "  -o, --output FMT   json or yaml instead of the table; --json is -o json\n\n") +
           kLibraryEnv,
       Wrap(RunItems)},
      {"library download", "Download every file of a content library item",
       std::string("Usage: orvikctl library download LIBRARY ITEM [DIR] [--force]\n\n"
                   "Opens a download session for the item ITEM (name or id) of the library LIBRARY,\n"
                   "has the manager prepare each of its files and streams it into DIR (default: the\n"
                   "current directory) under its name, printing each path written. A progress line\n"
                   "is shown on a terminal. The session is deleted at the end, also after a failure\n"
                   "or an interrupt. A file name from the manager that is not a plain name in DIR\n"
                   "(\"..\", a \"/\", a NUL) is refused before anything is written.\n\n"
                   "Options:\n"
                   "  --force   overwrite files that exist in DIR (without it, an existing file ends\n"
                   "            the command before anything is downloaded)\n\n") +
           kLibraryEnv,
       Wrap(RunDownload)},
      {"library upload", "Upload a file into a content library as a new item",
       std::string("Usage: orvikctl library upload LIBRARY FILE\n\n"
                   "Does what upload-file-to-cl does for the file FILE: refuses an item of the file's\n"
                   "name that exists already, creates the item, announces the file with its size and\n"
                   "MD5 checksum and streams it (a progress line is shown on a terminal).\n\n") +
           kLibraryEnv,
       Wrap(RunUpload)},
  };
}

}  // namespace orvikctl
