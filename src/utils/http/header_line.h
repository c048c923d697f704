// The reader of a reply's head, one line at a time as the transfer delivers it:
// status lines ("HTTP/1.1 200 OK", an interim 1xx one included), header fields and
// the blank line that ends the head. Kept apart from the transfer so that it can be
// driven with any text.
#pragma once

#include <string_view>

#include "utils/http/client.h"

namespace utils::http {

enum class HeadLine {
  kStatus,   // a status line: `resp` was reset and holds its code and text
  kEnd,      // the blank line after the fields
  kField,    // a header field, added to resp.headers
  kIgnored,  // anything else (a line without a colon)
};

// Reads one line (with or without its CR LF) into resp. A status code that is not
// a number of at most three digits reads as 0; the reason phrase defaults to the
// code's standard text; a field's value loses its leading blanks and tabs.
HeadLine ReadHeadLine(std::string_view line, Response& resp);

}  // namespace utils::http
