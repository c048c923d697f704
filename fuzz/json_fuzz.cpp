// The JSON decoder: any input either fails with a syntax or type error or decodes;
// what decodes dumps and reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace {

// Inner gives the decoder a string field and an optional integer whose tag carries omitempty.
struct Inner {
  static constexpr std::string_view kTypeName = "fuzz.Inner";
  std::string Name;
  std::optional<std::int64_t> Size;
  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", &Inner::Name, {.json = "name"}),
                      base::Field("Size", &Inner::Size, {.json = "size,omitempty"})};
  }
};

// Outer gathers harder cases for the decoder: an embedded Inner, an 8-bit integer that input
// outside -128..127 cannot fit, a double tagged to travel as a JSON string, an integer-keyed map,
// a free-form value and a byte list.
struct Outer {
  static constexpr std::string_view kTypeName = "fuzz.Outer";
  Inner Base;
  std::int8_t Small = 0;
  double Ratio = 0;
  bool Flag = false;
  std::vector<Inner> Items;
  std::map<int, std::string> ByNumber;
  base::Dynamic Extra;
  std::vector<std::uint8_t> Bytes;
  static constexpr auto Fields() {
    return std::tuple{base::Embed("Inner", &Outer::Base), base::Field("Small", &Outer::Small, {.json = "small"}),
                      base::Field("Ratio", &Outer::Ratio, {.json = "ratio,string"}),
                      base::Field("Flag", &Outer::Flag), base::Field("Items", &Outer::Items),
                      base::Field("ByNumber", &Outer::ByNumber), base::Field("Extra", &Outer::Extra),
                      base::Field("Bytes", &Outer::Bytes)};
  }
};

}  // namespace

// Two checks run on every input: text that parses must reach a fixed point after one dump, and
// whatever Unmarshal leaves in Outer must marshal to text that Validate accepts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = base::json::Parse(text);
  if (v) {
    // The first dump may differ from the input in spacing or number form, so the second dump is
    // compared with the first, not with the input.
    std::string dumped = base::json::Dump(*v);
    auto again = base::json::Parse(dumped);
    if (!again || base::json::Dump(*again) != dumped) std::abort();
  }
  Outer o;
  // The error is dropped because a partly filled Outer is still marshalled and validated below.
  base::Error err = base::json::Unmarshal(text, o);
  (void)err;
  std::string encoded = base::json::Marshal(o);
  if (base::json::Validate(encoded)) std::abort();
  return 0;
}
