// Command-line options with the usual single-dash conventions: "-name=value",
// "-name value" (not for truth values), "--name" works like "-name", parsing stops
// at the first argument that is not an option or after "--".
//
//   base::flags::FlagSet fs("prog");
//   std::string* path = fs.String("kubeconfig", "", "path of the kubeconfig file");
//   if (auto err = fs.Parse(args)) { ... }   // IsHelp(err) for -h / -help
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace base::flags {

// Kind of the error Parse returns for -h, -help (or --h, --help) when no such option is defined.
inline constexpr std::string_view kHelpRequested = "flag.ErrHelp";

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Defines an option; the returned pointer stays valid as long as the set lives.
  // Defining the same name twice returns the first definition's storage.
  std::string* String(const std::string& name, const std::string& def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);
  long long* Int(const std::string& name, long long def, const std::string& usage);

  bool Defined(const std::string& name) const { return flags_.count(name) != 0; }
  bool Parsed() const { return parsed_; }
  // Arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }

  // Parses args (without the program name). Errors carry Go's texts, such as
  // "flag provided but not defined: -x"; a help request has kind kHelpRequested.
  Error Parse(const std::vector<std::string>& args);

  // "Usage of NAME:\n" followed by every option, sorted by name, with its help.
  std::string Usage() const;

 private:
  enum class Type { kString, kBool, kInt };
  struct Flag {
    Type type;
    std::string usage;
    std::string def_text;
    std::string str;
    bool b = false;
    long long i = 0;
  };
  Error Set(Flag& f, const std::string& name, const std::string& value);

  std::string name_;
  std::map<std::string, std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

// The process's command line.
FlagSet& CommandLine();
// Remembers argv for the process-wide parse; call first thing in main().
void SetProcessArgs(int argc, char** argv);
// The leveled logger's options, accepted for compatibility and otherwise unused.
void RegisterLoggerFlags(FlagSet& fs);
// Parses the process's command line once (later calls do nothing). On an unknown
// option or a help request writes the message and the usage to standard error and
// ends the process with status 2.
void ParseProcessArgsOrExit();

}  // namespace base::flags
