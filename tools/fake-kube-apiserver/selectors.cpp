/*
 * Parses and evaluates label selectors and field selectors. Label selector text is turned into
 * tokens by Lex, then parsed into requirements, each holding a key, an operator and values;
 * Matches checks a labels object against all of them. Field selector text is split at unescaped
 * commas into field/operator/value terms, which are matched against a map of field values the
 * caller supplies. For both kinds, empty text yields no conditions and matches everything, and a
 * parse failure returns an error instead of a selector.
 */
#include "fake-kube-apiserver/selectors.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace fakekube {

namespace {

// Tokens of the label selector grammar.
enum class Tok { kIdent, kEq, kDoubleEq, kNotEq, kIn, kNotIn, kBang, kOpen, kClose, kComma, kGt, kLt, kEnd };

struct Token {
  Tok kind;
  std::string text;
};

// These characters end a word even without whitespace, so "a=b" lexes as three tokens.
bool IsSpecial(char c) { return c == '=' || c == '!' || c == '(' || c == ')' || c == ',' || c == '<' || c == '>'; }

// Two-character operators are tried before their one-character prefixes. "in" and "notin" are
// keywords only as whole words, so "index" stays an identifier. The list always ends with kEnd, so
// the parser can read toks[i] without bounds checks as long as it stops there. Example: "env in
// (a,b)" gives ident, in, (, ident, comma, ident, ), end.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == '=' && i + 1 < s.size() && s[i + 1] == '=') { out.push_back({Tok::kDoubleEq, "=="}); i += 2; continue; }
    if (c == '!' && i + 1 < s.size() && s[i + 1] == '=') { out.push_back({Tok::kNotEq, "!="}); i += 2; continue; }
    if (c == '=') { out.push_back({Tok::kEq, "="}); ++i; continue; }
    if (c == '!') { out.push_back({Tok::kBang, "!"}); ++i; continue; }
    if (c == '(') { out.push_back({Tok::kOpen, "("}); ++i; continue; }
    if (c == ')') { out.push_back({Tok::kClose, ")"}); ++i; continue; }
    if (c == ',') { out.push_back({Tok::kComma, ","}); ++i; continue; }
    if (c == '>') { out.push_back({Tok::kGt, ">"}); ++i; continue; }
    if (c == '<') { out.push_back({Tok::kLt, "<"}); ++i; continue; }
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])) && !IsSpecial(s[j])) ++j;
    std::string word(s.substr(i, j - i));
    Tok kind = word == "in" ? Tok::kIn : word == "notin" ? Tok::kNotIn : Tok::kIdent;
    out.push_back({kind, word});
    i = j;
  }
  out.push_back({Tok::kEnd, ""});
  return out;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; }

// Empty is valid. Otherwise a value has at most 63 letters, digits, '-', '_' or '.', and it starts
// and ends alphanumeric: "a.b_c" passes, "-a" and "a-" fail.
bool ValidValueImpl(std::string_view v) {
  if (v.empty()) return true;
  if (v.size() > 63 || !std::all_of(v.begin(), v.end(), IsNameChar)) return false;
  return std::isalnum(static_cast<unsigned char>(v.front())) && std::isalnum(static_cast<unsigned char>(v.back()));
}

// An optional prefix before the first '/' must be 1 to 253 lowercase letters, digits, '-' or '.'.
// The rest must be a non-empty valid value: "example.com/app" passes; "/app" and "a/b/c" fail
// (name "b/c" holds a slash).
bool ValidKeyImpl(std::string_view k) {
  auto slash = k.find('/');
  std::string_view name = slash == std::string_view::npos ? k : k.substr(slash + 1);
  if (slash != std::string_view::npos) {
    std::string_view prefix = k.substr(0, slash);
    if (prefix.empty() || prefix.size() > 253) return false;
    for (char c : prefix)
      if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
        return false;
  }
  return !name.empty() && ValidValueImpl(name);
}

bool ValidValue(std::string_view v) { return ValidValueImpl(v); }
bool ValidKey(std::string_view k) { return ValidKeyImpl(k); }

base::Error ParseError(std::string_view why) { return base::Error("unable to parse requirement: " + std::string(why)); }

// The whole string must be a base-10 integer in range. from_chars accepts a leading '-' but not
// '+' or spaces, and an empty string fails.
bool ParseInt(const std::string& s, long long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

bool ValidLabelValue(std::string_view v) { return ValidValueImpl(v); }
bool ValidLabelKey(std::string_view k) { return ValidKeyImpl(k); }

base::Result<LabelSelector> LabelSelector::Parse(std::string_view text) {
  LabelSelector sel;
  std::vector<Token> toks = Lex(text);
  size_t i = 0;
  // Empty or all-whitespace text gives a selector with no requirements, which matches everything.
  if (toks[0].kind == Tok::kEnd) return sel;
  while (true) {
    Requirement req;
    // "!key" means the label must be absent; only a comma or the end may follow it.
    if (toks[i].kind == Tok::kBang) {
      ++i;
      if (toks[i].kind != Tok::kIdent) return ParseError("found '" + toks[i].text + "', expected: identifier after '!'");
      req.key = toks[i++].text;
      req.op = Op::kNotExists;
    } else {
      if (toks[i].kind != Tok::kIdent) return ParseError("found '" + toks[i].text + "', expected: !, identifier, or 'end of string'");
      req.key = toks[i++].text;
      Tok op = toks[i].kind;
      // A bare key followed by a comma or the end only requires the label to exist.
      if (op == Tok::kComma || op == Tok::kEnd) {
        req.op = Op::kExists;
      } else if (op == Tok::kEq || op == Tok::kDoubleEq || op == Tok::kNotEq || op == Tok::kGt || op == Tok::kLt) {
        ++i;
        req.op = op == Tok::kNotEq ? Op::kNotEquals : op == Tok::kGt ? Op::kGreater : op == Tok::kLt ? Op::kLess : Op::kEquals;
        std::string value;
        // The words "in" and "notin" are accepted as values, so "tier=in" works. A missing value
        // before a comma or the end becomes the empty string, so "a=" requires the label to be
        // present with an empty value.
        if (toks[i].kind == Tok::kIdent || toks[i].kind == Tok::kIn || toks[i].kind == Tok::kNotIn) {
          value = toks[i++].text;
        } else if (toks[i].kind != Tok::kComma && toks[i].kind != Tok::kEnd) {
          return ParseError("found '" + toks[i].text + "', expected: identifier");
        }
        // Gt and Lt need an integer: "replicas>2" passes, and "replicas>" fails because the empty
        // value does not parse.
        if (req.op == Op::kGreater || req.op == Op::kLess) {
          long long n;
          if (!ParseInt(value, n)) return ParseError("for 'Gt', 'Lt' operators, the value must be an integer: " + value);
        } else if (!ValidValue(value)) {
          return ParseError("invalid label value: \"" + value + "\"");
        }
        req.values.push_back(value);
      } else if (op == Tok::kIn || op == Tok::kNotIn) {
        ++i;
        req.op = op == Tok::kIn ? Op::kIn : Op::kNotIn;
        if (toks[i].kind != Tok::kOpen) return ParseError("found '" + toks[i].text + "', expected: '('");
        ++i;
        while (true) {
          std::string value;
          // Empty elements are allowed: "a in ()" yields the single value "", and "a in (x,)"
          // yields "x" and "".
          if (toks[i].kind == Tok::kIdent) value = toks[i++].text;
          if (!ValidValue(value)) return ParseError("invalid label value: \"" + value + "\"");
          req.values.push_back(value);
          if (toks[i].kind == Tok::kComma) { ++i; continue; }
          if (toks[i].kind == Tok::kClose) { ++i; break; }
          return ParseError("found '" + toks[i].text + "', expected: ',', ')' or identifier");
        }
      } else {
        return ParseError("found '" + toks[i].text + "', expected: in, notin, =, ==, !=, gt, lt");
      }
    }
    // The key is checked only after its operator and values parse, so a bad operator is reported
    // before a bad key.
    if (!ValidKey(req.key)) return ParseError("invalid label key \"" + req.key + "\"");
    sel.reqs_.push_back(std::move(req));
    if (toks[i].kind == Tok::kEnd) break;
    if (toks[i].kind != Tok::kComma) return ParseError("found '" + toks[i].text + "', expected: ',' or 'end of string'");
    ++i;
  }
  return sel;
}

bool LabelSelector::Matches(const nlohmann::json& labels) const {
  for (const Requirement& r : reqs_) {
    // A label counts as present only when labels is an object and the entry is a string; other
    // entries count as absent.
    const nlohmann::json* v = nullptr;
    if (labels.is_object()) {
      auto it = labels.find(r.key);
      if (it != labels.end() && it->is_string()) v = &*it;
    }
    std::string value = v ? v->get<std::string>() : std::string();
    auto among = [&] { return std::find(r.values.begin(), r.values.end(), value) != r.values.end(); };
    bool ok = false;
    switch (r.op) {
      case Op::kExists: ok = v != nullptr; break;
      case Op::kNotExists: ok = v == nullptr; break;
      case Op::kEquals:
      case Op::kIn: ok = v != nullptr && among(); break;
      case Op::kNotEquals:
      // An absent label satisfies both != and notin.
      case Op::kNotIn: ok = v == nullptr || !among(); break;
      case Op::kGreater:
      case Op::kLess: {
        long long have, want;
        // An absent label or a non-integer value fails the whole selector at once. "replicas>2"
        // passes with replicas "3" and fails with "three".
        if (!v || !ParseInt(value, have) || !ParseInt(r.values[0], want)) return false;
        ok = r.op == Op::kGreater ? have > want : have < want;
        break;
      }
    }
    if (!ok) return false;
  }
  return true;
}

base::Result<FieldSelector> FieldSelector::Parse(std::string_view text) {
  FieldSelector sel;
  // Only spaces and tabs count as blank here, unlike the label lexer's isspace.
  if (text.find_first_not_of(" \t") == std::string_view::npos) return sel;
  // Split at unescaped commas, then each term at its first unescaped operator.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape pair is copied unchanged, so an escaped comma stays inside its part; unescaping
    // happens later per term. A lone trailing backslash is copied as an ordinary character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      parts.back() += text.substr(i, 2);
      ++i;
    } else if (text[i] == ',') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  for (const std::string& part : parts) {
    Term t;
    size_t op = std::string::npos, op_len = 0;
    // The first unescaped operator wins, and at each position "!=" and "==" are tried before "=".
    // So "a=b=c" gives field "a" with value "b=c", and "a==b" gives value "b".
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '\\') { ++i; continue; }
      if (part.compare(i, 2, "!=") == 0) { op = i; op_len = 2; t.equals = false; break; }
      if (part.compare(i, 2, "==") == 0) { op = i; op_len = 2; t.equals = true; break; }
      if (part[i] == '=') { op = i; op_len = 1; t.equals = true; break; }
    }
    // An empty part, from ",," or a trailing comma, has no operator and fails here.
    if (op == std::string::npos) return base::Error("invalid selector: '" + std::string(text) + "'; can't understand '" + part + "'");
    t.field = part.substr(0, op);
    // Only spaces are trimmed from the field; tabs and escapes in it stay as they are. A field of
    // only spaces becomes empty and fails below.
    t.field.erase(0, t.field.find_first_not_of(' '));
    t.field.erase(t.field.find_last_not_of(' ') + 1);
    std::string raw = part.substr(op + op_len);
    // The value is not trimmed. Only \\, \, and \= are allowed escapes: "metadata.name=a\,b" gives
    // value "a,b", while "\n" is an error.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char next = raw[i + 1];
        if (next != '\\' && next != ',' && next != '=')
          return base::Error("invalid field selector: invalid escape sequence: \\" + std::string(1, next));
        t.value += next;
        ++i;
      } else {
        t.value += raw[i];
      }
    }
    if (t.field.empty()) return base::Error("invalid selector: '" + std::string(text) + "'; can't understand '" + part + "'");
    sel.terms_.push_back(std::move(t));
  }
  return sel;
}

// Returns field names in term order, with duplicates kept.
std::vector<std::string> FieldSelector::Fields() const {
  std::vector<std::string> out;
  for (const Term& t : terms_) out.push_back(t.field);
  return out;
}

bool FieldSelector::Matches(const std::map<std::string, std::string>& fields) const {
  for (const Term& t : terms_) {
    auto it = fields.find(t.field);
    // A field missing from the map compares as the empty string, so "x=" and "x!=v" both match
    // when x is absent.
    std::string have = it == fields.end() ? std::string() : it->second;
    if ((have == t.value) != t.equals) return false;
  }
  return true;
}

}  // namespace fakekube
