// Fuzzes the typed SOAP value decoder: any bytes, read as a reply of
// WaitForUpdatesEx, must give an update set with typed, opaque or unset values, or
// an error; never a crash, a hang or unbounded memory. The values are printed, so
// every decoded record is walked as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/format.h"
#include "sdk/dravon/codec.h"
#include "sdk/dravon/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto value = sdk::dravon::DecodeAnyXML(text);
  if (value) (void)base::Sprintf("%+v", *value).size();

  auto reply = sdk::dravon::Reply::Parse(std::move(text));
  if (!reply) return 0;
  for (base::xml::Node rv : reply->ReturnVals()) {
    sdk::dravon::UpdateSet set;
    sdk::dravon::DecodeRecord(rv, set);
    for (const auto& fu : set.FilterSet) {
      for (const auto& ou : fu.ObjectSet) {
        for (const auto& ch : ou.ChangeSet) (void)base::Sprintf("%v %T", ch.Val, ch.Val).size();
      }
    }
    sdk::dravon::ObjectContent content;
    sdk::dravon::DecodeRecord(rv, content);
  }
  return 0;
}
