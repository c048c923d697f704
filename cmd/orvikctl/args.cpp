/*
 * Walks the argument list once. Words that do not start with a dash, and every word after "--",
 * become positional. Dashed words are checked against the caller's switch and valued sets. The
 * first unknown or misused option stops the walk, with error set and the values gathered so far
 * kept.
 */
#include "args.h"

namespace orvikctl {

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& switches,
                     const std::set<std::string>& valued) {
  ParsedArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.positional.insert(out.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    // "-json" and "--json" both reduce to "json"; a lone "-" already failed the size check above
    // and stayed positional.
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "o") name = "output";
    if (switches.count(name)) {
      if (hasValue) {
        out.error = "option --" + name + " takes no value";
        return out;
      }
      out.values[name] = "";
    } else if (valued.count(name)) {
      if (!hasValue) {
        if (i + 1 >= args.size()) {
          out.error = "option --" + name + " needs a value";
          return out;
        }
        // Without "=", a valued option takes the next word even if it starts with a dash, e.g.
        // "--watch 3"; the increment makes the loop skip that word.
        value = args[++i];
      }
      out.values[name] = value;
    } else {
      out.error = "unknown option: " + a;
      return out;
    }
  }
  return out;
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--") return false;
    if (a == "-h" || a == "--help" || a == "-help") return true;
  }
  return false;
}

}  // namespace orvikctl
