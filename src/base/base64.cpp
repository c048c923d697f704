/*
 * Encodes bytes as padded Base64 in the standard or the URL-safe alphabet and decodes such text
 * back; the four public functions differ only in the alphabet they pass to the shared encoder and
 * decoder. Decoding builds a reverse table on each call, skips CR and LF, and reads the remaining
 * characters in groups of four. It stops at the first bad character or misplaced padding with an
 * error that gives that character's position.
 */
#include "base/base64.h"

#include <cstring>
#include <vector>

#include "base/format.h"

namespace base::base64 {

namespace {

constexpr char kStdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string EncodeWith(std::string_view data, const char* alphabet) {
  std::string out;
  // Four output characters for each started group of three bytes.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  // A tail of one or two bytes is zero-filled and padded; for example "A" (0x41) gives v =
  // 0x410000, whose two 6-bit indices 16 and 16 make "QQ==".
  if (rest > 0) {
    unsigned v = (unsigned char)data[i] << 16;
    if (rest == 2) v |= (unsigned char)data[i + 1] << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// The message carries only the position, never the text.
base::Error Corrupt(std::size_t at) {
  return Errorf("illegal base64 data at input byte %d", at);
}

Result<std::string> DecodeWith(std::string_view text, const char* alphabet) {
  signed char table[256];
  // Every byte outside the alphabet maps to -1, so the check at 686 rejects it.
  std::memset(table, -1, sizeof table);
  for (int i = 0; i < 64; ++i) table[(unsigned char)alphabet[i]] = static_cast<signed char>(i);

  // Positions of the significant characters (line breaks are skipped).
  std::vector<std::size_t> pos;
  pos.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') pos.push_back(i);
  }
  std::string out;
  out.reserve(pos.size() / 4 * 3);
  for (std::size_t q = 0; q < pos.size(); q += 4) {
    unsigned v = 0;
    int got = 0;  // data characters in this quantum
    for (int j = 0; j < 4; ++j) {
      // A final group with fewer than four significant characters is an error, reported at that
      // group's first character.
      if (q + j >= pos.size()) return Corrupt(pos.size() > q ? pos[q] : text.size());
      unsigned char c = text[pos[q + j]];
      if (c == '=') {
        // Padding: only at the end, after two or three data characters.
        if (j < 2) return Corrupt(pos[q + j]);
        if (j == 2) {
          if (q + 3 >= pos.size()) return Corrupt(text.size());
          if (text[pos[q + 3]] != '=') return Corrupt(pos[q + 3]);
        }
        std::size_t end = q + 4;
        // Padding must end the input; any significant character after the padded group fails.
        if (end < pos.size()) return Corrupt(pos[end]);
        break;
      }
      if (table[c] < 0) return Corrupt(pos[q + j]);
      v = v << 6 | static_cast<unsigned>(table[c]);
      ++got;
    }
    // Left-aligns a short group; "QQ==" gives v = 1040 << 12, whose top byte is 65 ('A').
    v <<= 6 * (4 - got);
    out += static_cast<char>(v >> 16 & 0xff);
    if (got > 2) out += static_cast<char>(v >> 8 & 0xff);
    if (got > 3) out += static_cast<char>(v & 0xff);
  }
  return out;
}

}  // namespace

std::string StdEncode(std::string_view data) { return EncodeWith(data, kStdAlphabet); }
Result<std::string> StdDecode(std::string_view text) { return DecodeWith(text, kStdAlphabet); }
std::string URLEncode(std::string_view data) { return EncodeWith(data, kURLAlphabet); }
Result<std::string> URLDecode(std::string_view text) { return DecodeWith(text, kURLAlphabet); }

}  // namespace base::base64
