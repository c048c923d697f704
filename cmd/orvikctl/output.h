// What every orvikctl command shares about its output: results on standard output,
// errors on standard error as "error: ...", and the record forms (-o json|yaml,
// --json kept as the synonym of -o json). JSON is indented when standard output is
// a terminal and compact otherwise, so pipes get one line per document.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvikctl {

void Out(std::string_view s);
void Err(std::string_view s);
// "error: MESSAGE" on standard error; returns kExitFailure.
int Fail(const std::string& message);
// "error: MESSAGE" and where to read the command's usage; returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

// --verbose was given: the library's info lines and its reply bodies go to
// standard error. Set once by main before a command runs.
bool Verbose();
void SetVerbose(bool on);

enum class Format { kText, kJSON, kYAML };
// The form the options ask for: "output" (from -o/--output: json or yaml) or the
// "json" switch; kText when neither. A bad value is an error naming the choices.
base::Result<Format> OutputFormat(const std::map<std::string, std::string>& options);

// Writes a compact JSON document in the form asked: JSON (indented on a terminal)
// or YAML; a line feed ends it.
void PrintDocument(std::string_view json, Format format);
// Compact JSON text indented by two blanks a level, strings left as they are.
std::string IndentJSON(std::string_view compact);

// Rows in columns as wide as their widest cell, three blanks apart; the first row
// is the heading.
std::string Table(const std::vector<std::vector<std::string>>& rows);

}  // namespace orvikctl
