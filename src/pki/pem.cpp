// PEM (RFC 7468) reading and writing of certificates.
//
// The reader is deliberately lenient in the same places as common PEM readers:
// text before a block's begin line is skipped, header lines ("Key: value") after
// the begin line are ignored, blanks and tabs inside the Base64 body are dropped,
// and a begin line that does not lead to a well-formed block is passed over while
// the search goes on behind it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <optional>

#include "base/format.h"
#include "pki/certificates.h"

namespace pki {
namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::string_view kCertificateType = "CERTIFICATE";

struct Block {
  std::string type;
  Bytes bytes;
};

// Splits off the first line (without its end of line and trailing blanks/tabs).
std::pair<std::string_view, std::string_view> GetLine(std::string_view data) {
  std::size_t i = data.find('\n');
  std::size_t next;
  if (i == std::string_view::npos) {
    i = next = data.size();
  } else {
    next = i + 1;
    if (i > 0 && data[i - 1] == '\r') --i;
  }
  std::string_view line = data.substr(0, i);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return {line, data.substr(next)};
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding; blanks, tabs and line ends are ignored.
std::optional<Bytes> DecodeBase64(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t q = 0; q < s.size(); q += 4) {
    bool last = q + 4 == s.size();
    int pad = 0;
    if (last && s[q + 3] == '=') pad = s[q + 2] == '=' ? 2 : 1;
    std::uint32_t acc = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k < 4 - pad ? Base64Value(s[q + k]) : 0;
      if (v < 0) return std::nullopt;
      acc = acc << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(acc >> 8 & 0xff));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(acc & 0xff));
  }
  return out;
}

// Finds and decodes the next block of data. Returns the block and what follows its
// end line, or nothing when no complete block remains.
std::optional<Block> Decode(std::string_view data, std::string_view& rest_out) {
  std::string_view rest = data;
  for (;;) {
    if (rest.starts_with(kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (std::size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }

    auto [type_line, after_type] = GetLine(rest);
    rest = after_type;
    if (!type_line.ends_with(kDashes)) continue;
    std::string_view type = type_line.substr(0, type_line.size() - kDashes.size());

    // Header lines are skipped; a truncated header section ends the search.
    bool headers = false;
    bool truncated = false;
    for (;;) {
      if (rest.empty()) {
        truncated = true;
        break;
      }
      auto [line, next] = GetLine(rest);
      if (line.find(':') == std::string_view::npos) break;
      headers = true;
      rest = next;
    }
    if (truncated) return std::nullopt;

    std::size_t end_index;
    std::size_t trailer_index;
    if (!headers && rest.starts_with(kEnd.substr(1))) {
      end_index = 0;
      trailer_index = kEnd.size() - 1;
    } else {
      end_index = rest.find(kEnd);
      if (end_index == std::string_view::npos) continue;
      trailer_index = end_index + kEnd.size();
    }

    // The end line repeats the type, then five dashes, then only blanks.
    std::string_view trailer = rest.substr(trailer_index);
    std::size_t trailer_len = type.size() + kDashes.size();
    if (trailer.size() < trailer_len) continue;
    std::string_view end_of_line = trailer.substr(trailer_len);
    trailer = trailer.substr(0, trailer_len);
    if (!trailer.starts_with(type) || !trailer.ends_with(kDashes)) continue;
    if (!GetLine(end_of_line).first.empty()) continue;

    std::optional<Bytes> bytes = DecodeBase64(rest.substr(0, end_index));
    if (!bytes) continue;
    // The end line may have matched without its leading newline (empty body).
    rest_out = GetLine(rest.substr(end_index + kEnd.size() - 1)).second;
    return Block{std::string(type), std::move(*bytes)};
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

base::Result<Certificate> ParseCertificate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return base::Error("x509: malformed certificate");
  Certificate cert = utils::AdoptCertificate(x);
  if (p != der.data() + der.size()) return base::Error("x509: trailing data");
  return cert;
}

base::Result<std::string> CertificateToPEM(const Certificate& cert) {
  if (!cert) return base::Error("cannot encode a nil certificate as PEM");
  Bytes der = DER(cert);
  if (der.empty()) return base::Error("x509: cannot encode the certificate");
  std::string out = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < der.size(); i += 48) {
    std::size_t n = std::min<std::size_t>(48, der.size() - i);
    unsigned char line[65];
    int len = EVP_EncodeBlock(line, der.data() + i, static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(len));
    out += '\n';
  }
  out += "-----END CERTIFICATE-----\n";
  return out;
}

base::Result<std::string> CertificateListToPEM(std::span<const Certificate> certs) {
  std::string out;
  for (const Certificate& c : certs) {
    auto pem = CertificateToPEM(c);
    if (!pem) return pem.error();
    out += *pem;
  }
  return out;
}

base::Result<std::vector<Certificate>> PEMToCertificateList(std::string_view data) {
  if (data.empty()) return base::Error("cannot use empty byte slice to create certificate list");
  while (!data.empty() && IsSpace(data.front())) data.remove_prefix(1);
  while (!data.empty() && IsSpace(data.back())) data.remove_suffix(1);
  std::string text;
  text.reserve(data.size());
  for (char c : data) {
    if (c != '\r') text += c;
  }

  std::vector<Certificate> certs;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view next;
    std::optional<Block> block = Decode(rest, next);
    if (!block) return base::Errorf("malformed or incomplete PEM data: %s", rest);
    rest = next;
    if (block->type != kCertificateType) continue;
    auto cert = ParseCertificate(block->bytes);
    if (!cert) return cert.error();
    certs.push_back(std::move(*cert));
  }
  if (certs.empty()) {
    return base::Error("cannot create certificate list from PEM data: no certificates present in payload");
  }
  return certs;
}

base::Result<Certificate> PEMToCertificate(std::string_view data) {
  auto certs = PEMToCertificateList(data);
  if (!certs) return certs.error();
  if (certs->size() > 1) {
    return base::Errorf(
        "failed to create certificate object from PEM: expected only 1 Certificate in payload, but there are %d",
        certs->size());
  }
  return certs->front();
}

}  // namespace pki
