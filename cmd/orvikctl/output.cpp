/*
 * Writes command results to standard output and errors to standard error, and maps the parsed
 * options to one of three output forms. Fail and UsageError print the error line and return the
 * exit status for the caller to pass on. PrintDocument takes compact JSON and either indents it
 * through IndentJSON on a terminal or converts it to YAML.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "commands.h"
#include "common/version.h"

namespace orvikctl {

namespace {
// Process-wide flag behind Verbose and SetVerbose; false until SetVerbose is called.
bool g_verbose = false;
}  // namespace

void Out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void Err(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

int Fail(const std::string& message) {
  Err("error: " + message + "\n");
  return kExitFailure;
}

int UsageError(const std::string& command, const std::string& message) {
  Err("error: " + message + "\nSee 'orvikctl " + command + " --help' for usage.\n");
  return kExitUsage;
}

bool Verbose() { return g_verbose; }
void SetVerbose(bool on) { g_verbose = on; }

base::Result<Format> OutputFormat(const std::map<std::string, std::string>& options) {
  auto o = options.find("output");
  // An explicit output value wins over the json switch: "-o yaml --json" gives kYAML.
  if (o == options.end()) return options.count("json") ? Format::kJSON : Format::kText;
  if (o->second == "json") return Format::kJSON;
  if (o->second == "yaml") return Format::kYAML;
  return base::Errorf("unknown output format %q: use json or yaml", o->second);
}

std::string IndentJSON(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  int depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  // One pass with a nesting depth: an opening bracket raises it before its line break and a
  // closing one lowers it before, so {"a":[1]} becomes five lines with the 1 indented by four
  // blanks.
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '"') {
      // A string goes through whole, escapes included.
      std::size_t j = i + 1;
      while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
      out.append(in.substr(i, j + 1 - i));
      i = j;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      if (i + 1 < in.size() && in[i + 1] == close) {  // {} and [] stay as they are
        out += c;
        out += close;
        ++i;
        continue;
      }
      out += c;
      ++depth;
      newline();
    } else if (c == '}' || c == ']') {
      --depth;
      newline();
      out += c;
    } else if (c == ',') {
      out += c;
      newline();
    } else if (c == ':') {
      out += ": ";
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

void PrintDocument(std::string_view json, Format format) {
  if (format == Format::kYAML) {
    auto doc = base::json::Parse(json);
    // Text that does not parse as JSON is written unchanged instead of as YAML.
    Out(doc ? common::ToYAML(*doc) : std::string(json) + "\n");
    return;
  }
  Out(isatty(STDOUT_FILENO) == 1 ? IndentJSON(json) : std::string(json));
  Out("\n");
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      // Rows may differ in length; each column is as wide as its longest cell in any row.
      width[i] = std::max(width[i], r[i].size());
    }
  }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      if (i + 1 < r.size()) line.append(width[i] - r[i].size() + 3, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Trailing blanks can only come from the last cell's own text, since that cell is never
    // padded.
    out += line + "\n";
  }
  return out;
}

}  // namespace orvikctl
