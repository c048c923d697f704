// Which entries the process-wide logger (base/log.h) writes. Every program of the
// library writes every entry from info up; a program for people (orvikctl) raises
// the threshold and has a warning that repeats itself written once.
//
//   base::log::SetFilter({.min_level = base::log::Level::kWarning, .warnings_once = true});
#pragma once

#include "base/log.h"

namespace base::log {

struct Filter {
  Level min_level = Level::kInfo;  // entries below it are dropped (debug ones always are)
  bool warnings_once = false;      // a warning with the message and fields of one already written is dropped
};

// Installs f for the whole process and returns the previous filter.
Filter SetFilter(Filter f);

}  // namespace base::log
