// Runs a built program as a child process with exactly the given environment and
// collects its standard output, standard error and exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out, err;
};

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env);

}  // namespace e2e
