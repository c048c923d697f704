/*
 * Keeps a sorted map from option names to heap-held records that hold each option's type, help,
 * default text and current value. Callers read the current value through the pointers the define
 * methods return. Parse walks the arguments, writes values through Set and keeps the remainder for
 * Args. Usage renders the map. One process-wide set is built on first use from the saved argv, so
 * SetProcessArgs has to run before the first CommandLine call or the set is named "program".
 */
#include "base/flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "base/strconv.h"

namespace base::flags {

namespace {

// A function-local static, so it exists whenever SetProcessArgs or CommandLine first touches it.
std::vector<std::string>& ProcessArgs() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

std::string* FlagSet::String(const std::string& name, const std::string& def, const std::string& usage) {
  auto& f = flags_[name];
  // The record sits behind a unique_ptr, so the returned address stays put however the map
  // changes.
  if (!f) f = std::make_unique<Flag>(Flag{Type::kString, usage, def, def});
  return &f->str;
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  auto& f = flags_[name];
  if (!f) f = std::make_unique<Flag>(Flag{Type::kBool, usage, def ? "true" : "false", "", def});
  return &f->b;
}

long long* FlagSet::Int(const std::string& name, long long def, const std::string& usage) {
  auto& f = flags_[name];
  if (!f) f = std::make_unique<Flag>(Flag{Type::kInt, usage, std::to_string(def), "", false, def});
  return &f->i;
}

Error FlagSet::Set(Flag& f, const std::string& name, const std::string& value) {
  switch (f.type) {
    case Type::kString:
      f.str = value;
      return {};
    case Type::kBool: {
      auto b = ParseBool(value);
      if (!b) return Errorf("invalid boolean value %q for -%s: parse error", value, name);
      f.b = *b;
      return {};
    }
    case Type::kInt: {
      errno = 0;
      char* end = nullptr;
      // Base 0 takes C prefixes: "0x1f" gives 31 and "010" gives 8.
      long long v = std::strtoll(value.c_str(), &end, 0);
      // strtoll of an empty text stops at once on the terminator, so only the empty check rejects
      // "-n=". Trailing junk such as "5x" and overflow fail too.
      if (value.empty() || *end != '\0' || errno == ERANGE) {
        return Errorf("invalid value %q for flag -%s: parse error", value, name);
      }
      f.i = v;
      return {};
    }
  }
  return {};
}

Error FlagSet::Parse(const std::vector<std::string>& args) {
  // Set before any check, so Parsed() is true even after a failed parse.
  parsed_ = true;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" is a positional argument, like any text not starting with a dash, and ends option
    // parsing.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Errorf("bad flag syntax: %s", s);
    }
    ++i;
    bool has_value = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return Error("flag: help requested", std::string(kHelpRequested));
      return Errorf("flag provided but not defined: -%s", name);
    }
    Flag& f = *it->second;
    // A truth value never takes the next argument: "-v false" sets v and leaves "false" as the
    // first positional.
    if (f.type == Type::kBool) {
      if (has_value) {
        if (auto err = Set(f, name, value)) return err;
      } else {
        f.b = true;
      }
      continue;
    }
    if (!has_value) {
      if (i >= args.size()) return Errorf("flag needs an argument: -%s", name);
      // The next argument is taken even when it starts with a dash: "-o -x" sets o to "-x".
      value = args[i++];
    }
    if (auto err = Set(f, name, value)) return err;
  }
  // Example: {"-n", "5", "x", "-v"} sets n to 5 and leaves {"x", "-v"}; on failure args_ keeps its
  // old content.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::string FlagSet::Usage() const {
  std::string out = Sprintf("Usage of %s:\n", name_);
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (f->type == Type::kString) line += " string";
    else if (f->type == Type::kInt) line += " int";
    // A one-letter option keeps its help on the same line.
    if (line.size() <= 4) line += "\t";
    else line += "\n    \t";
    std::string usage = f->usage;
    // The replacement is six bytes long, so stepping by 6 moves past it, and every continuation
    // line of the help gets the same indent.
    for (std::size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) usage.replace(p, 1, "\n    \t");
    line += usage;
    // Defaults of "", "false" and "0" are not shown; a text default is Go-quoted, as in (default
    // "x").
    bool zero = f->def_text.empty() || f->def_text == "false" || f->def_text == "0";
    if (!zero) {
      if (f->type == Type::kString) line += Sprintf(" (default %q)", f->def_text);
      else line += Sprintf(" (default %s)", f->def_text);
    }
    out += line + "\n";
  }
  return out;
}

FlagSet& CommandLine() {
  // Allocated once and never deleted, so it stays usable while other statics are being destroyed.
  static FlagSet* fs = [] {
    std::string prog = ProcessArgs().empty() ? "program" : ProcessArgs()[0];
    return new FlagSet(prog);
  }();
  return *fs;
}

void SetProcessArgs(int argc, char** argv) {
  ProcessArgs().assign(argv, argv + argc);
}

void RegisterLoggerFlags(FlagSet& fs) {
  fs.Bool("logtostderr", true, "log to standard error instead of files");
  fs.Bool("alsologtostderr", false, "log to standard error as well as files");
  fs.String("v", "", "log level for V logs");
  fs.String("stderrthreshold", "", "logs at or above this threshold go to stderr");
  fs.String("vmodule", "", "comma-separated list of pattern=N settings for file-filtered logging");
  fs.String("log_backtrace_at", "", "when logging hits line file:N, emit a stack trace");
  fs.String("log_dir", "", "if non-empty, write log files in this directory");
}

void ParseProcessArgsOrExit() {
  FlagSet& fs = CommandLine();
  if (fs.Parsed()) return;
  const auto& all = ProcessArgs();
  std::vector<std::string> args(all.empty() ? all.begin() : all.begin() + 1, all.end());
  Error err = fs.Parse(args);
  if (!err) return;
  std::string out;
  // A help request prints only the usage; any other error puts its message first.
  if (!IsKind(err, kHelpRequested)) out = err.message() + "\n";
  out += fs.Usage();
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::exit(2);
}

}  // namespace base::flags
