// `orvikctl completion bash`: a bash completion script made from the command table,
// so a new command or option completes as soon as its entry and help exist.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"

namespace orvikctl {

namespace {

// The options a help text documents in its option lines: a line that begins with
// "-" after the indent ("  -n, --namespace NS   what it does"), read up to the gap
// before the description.
std::vector<std::string> OptionsOf(const std::string& help) {
  // Group 2 is an option word such as "-n" or "--namespace" that starts the column or follows a
  // space or comma; value words like "NS" have no dash and are not matched.
  static const std::regex kOption(R"((^|[\s,])(--?[a-zA-Z][a-zA-Z0-9-]*))");
  std::set<std::string> seen;
  std::vector<std::string> out;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find_first_not_of(' ');
    // Only lines whose first non-space character is a dash are option lines; usage and prose lines
    // are skipped.
    if (start == std::string::npos || line[start] != '-') continue;
    // The column ends at the first double space, so dashes inside the description are not taken as
    // options; e.g. "  -n, --namespace NS   namespace of..." gives the column "-n, --namespace
    // NS".
    const auto gap = line.find("  ", start);
    const std::string column = line.substr(start, gap == std::string::npos ? std::string::npos : gap - start);
    for (std::sregex_iterator it(column.begin(), column.end(), kOption), end; it != end; ++it) {
      std::string o = (*it)[2];
      // The set drops repeats across lines while out keeps the order of first appearance.
      if (seen.insert(o).second) out.push_back(o);
    }
  }
  // --help is added to every command's list unless its help text already names it.
  if (seen.insert("--help").second) out.push_back("--help");
  return out;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A bash case pattern that matches exactly `word` (command names are plain words).
std::string Quote(const std::string& word) { return "'" + word + "'"; }

}  // namespace

// Splits each command name at its first space into a first word and a second word, then builds
// three sets of bash case arms: subs_case maps a group to its second words, options_case maps a
// full name to its options, and kinds_case lists the commands whose help mentions KIND/NAME.
std::string BashCompletion(const std::vector<Command>& commands) {
  std::vector<std::string> top;                          // first words, in table order
  std::map<std::string, std::vector<std::string>> subs;  // group -> its second words
  std::string options_case, kinds_case;
  for (const auto& c : commands) {
    const auto sp = c.name.find(' ');
    const std::string first = c.name.substr(0, sp);
    // A linear search keeps top in table order without duplicates; e.g. "plexa
    // ensure-dhcp-profile" and "plexa detect" add "plexa" once.
    if (std::find(top.begin(), top.end(), first) == top.end()) top.push_back(first);
    if (sp != std::string::npos) subs[first].push_back(c.name.substr(sp + 1));
    options_case += "    " + Quote(c.name) + ") opts='" + Join(OptionsOf(c.help)) + "' ;;\n";
    // A help text mentioning KIND/NAME anywhere, e.g. in its usage line, gets resource-kind
    // completion from the cluster.
    if (c.help.find("KIND/NAME") != std::string::npos) kinds_case += (kinds_case.empty() ? "" : "|") + Quote(c.name);
  }
  std::string subs_case;
  // std::map orders the groups by name; the arms have distinct patterns, so their order does not
  // change which one matches.
  for (const auto& [group, words] : subs) subs_case += "    " + Quote(group) + ") subs='" + Join(words) + "' ;;\n";
  // With no such command the arm's pattern is '', which matches only an empty cmd, and cmd is
  // never empty when that case runs.
  if (kinds_case.empty()) kinds_case = "''";

  // The script finds the command by skipping dashed words, keeping any -kubeconfig so __kinds asks
  // the same cluster. It adds a second word only when that word is among the group's subs. It then
  // completes, in order of precedence, a value for -o or -kubeconfig, the first word, the second
  // word, the options, and then kinds or file names.
  return "# bash completion for orvikctl; load it with\n"
         "#   source <(orvikctl completion bash)\n"
         "_orvikctl() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  local cmd='' i w subs='' opts='' kube=()\n"
         "  # The command is the first one or two words that are not start-up options.\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    w=\"${COMP_WORDS[i]}\"\n"
         "    case \"$w\" in\n"
         "      -kubeconfig|--kubeconfig) kube=(-kubeconfig \"${COMP_WORDS[i+1]}\"); ((i++)); continue ;;\n"
         "      -kubeconfig=*|--kubeconfig=*) kube=(\"$w\"); continue ;;\n"
         "      -*) continue ;;\n"
         "    esac\n"
         "    if [[ -z \"$cmd\" ]]; then cmd=\"$w\"; else\n"
         "      case \"$cmd\" in\n" +
         subs_case +
         "      esac\n"
         "      [[ \" $subs \" == *\" $w \"* && \"$cmd\" != *' '* ]] && cmd=\"$cmd $w\"\n"
         "      break\n"
         "    fi\n"
         "  done\n"
         "  case \"$prev\" in\n"
         "    -o|--output) COMPREPLY=($(compgen -W 'json yaml' -- \"$cur\")); return ;;\n"
         "    -kubeconfig|--kubeconfig) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  if [[ -z \"$cmd\" ]]; then\n"
         "    if [[ \"$cur\" == -* ]]; then\n"
         "      COMPREPLY=($(compgen -W '-kubeconfig --verbose --help' -- \"$cur\"))\n"
         "    else\n"
         "      COMPREPLY=($(compgen -W '" + Join(top) + "' -- \"$cur\"))\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  subs=''\n"
         "  case \"$cmd\" in\n" +
         subs_case +
         "  esac\n"
         "  if [[ -n \"$subs\" ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$subs\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  if [[ \"$cur\" == -* ]]; then\n"
         "    case \"$cmd\" in\n" +
         options_case +
         "    esac\n"
         "    COMPREPLY=($(compgen -W \"$opts --verbose\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case \"$cmd\" in\n"
         "    'completion') COMPREPLY=($(compgen -W 'bash' -- \"$cur\")) ;;\n"
         "    " + kinds_case + ")\n"
         "      # Resource kinds from the cluster, as KIND/ to go on with the name.\n"
         "      if [[ \"$cur\" != */* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" \"${kube[@]}\" __kinds 2>/dev/null)\" -- \"$cur\"))\n"
         "        compopt -o nospace 2>/dev/null\n"
         "      fi ;;\n"
         "    *) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
         "  esac\n"
         "}\n"
         "complete -F _orvikctl orvikctl\n";
}

}  // namespace orvikctl
