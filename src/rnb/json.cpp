#include "rnb/json.h"

#include <limits>

#include "base/format.h"

namespace rnb::json {

namespace {

// Go's way of quoting the offending byte of a syntax error.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  std::string q;
  base::AppendQuoted(q, std::string_view(reinterpret_cast<const char*>(&c), 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

base::Result<Doc> Parse(std::string_view body) {
  Doc doc = Doc::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_discarded()) return doc;
  // Locate the failure for a message in the usual decoder's words.
  try {
    (void)Doc::parse(body.begin(), body.end());
  } catch (const nlohmann::json::parse_error& e) {
    std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
    while (at < body.size() && IsSpace(body[at])) ++at;
    if (at >= body.size()) return base::Error("unexpected end of JSON input", "json.SyntaxError");
    std::size_t first = 0;
    while (first < body.size() && IsSpace(body[first])) ++first;
    std::string where = at == first ? "looking for beginning of value" : "in JSON input";
    return base::Error("invalid character " + QuoteChar(static_cast<unsigned char>(body[at])) + " " + where,
                       "json.SyntaxError");
  } catch (const std::exception& e) {
    return base::Error(e.what(), "json.SyntaxError");
  }
  return base::Error("unexpected end of JSON input", "json.SyntaxError");
}

std::string Dump(const Doc& doc) {
  std::string raw = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xa8' || raw[i + 2] == '\xa9')) {
      out += raw[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace detail {

void Ctx::Fail(std::string_view what, const std::string& type) {
  if (first) return;
  std::string msg = "json: cannot unmarshal " + std::string(what);
  if (fields.empty()) {
    msg += " into Go value of type " + type;
  } else {
    std::string path;
    for (const auto& f : fields) path += (path.empty() ? "" : ".") + f;
    msg += " into Go struct field " + struct_name + "." + path + " of type " + type;
  }
  first = base::Error(msg, "json.UnmarshalTypeError");
}

std::string_view KindOf(const Doc& v) {
  switch (v.type()) {
    case Doc::value_t::string: return "string";
    case Doc::value_t::boolean: return "bool";
    case Doc::value_t::array: return "array";
    case Doc::value_t::object: return "object";
    case Doc::value_t::null: return "null";
    default: return "number";
  }
}

void DecodeScalar(const Doc& v, std::string& out, Ctx& c) {
  if (v.is_null()) return;
  if (!v.is_string()) return c.Fail(KindOf(v), "string");
  out = v.get<std::string>();
}

void DecodeScalar(const Doc& v, bool& out, Ctx& c) {
  if (v.is_null()) return;
  if (!v.is_boolean()) return c.Fail(KindOf(v), "bool");
  out = v.get<bool>();
}

void DecodeScalar(const Doc& v, std::int64_t& out, Ctx& c) {
  if (v.is_null()) return;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return;
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return;
  }
  if (v.is_number()) return c.Fail("number " + v.dump(), "int64");
  c.Fail(KindOf(v), "int64");
}

}  // namespace detail
}  // namespace rnb::json
