// The end-to-end tests run the command through the shared child-process helper.
#pragma once

#include "support/child.h"

namespace e2e {

using testsupport::Outcome;
// Runs a program with exactly the given environment and collects its output and status.
inline constexpr auto& RunProgram = testsupport::Run;

}  // namespace e2e
