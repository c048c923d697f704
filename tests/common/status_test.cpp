// Status and conditions, and the change report, without a server.
#include "common/status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/version.h"
#include "k8sutils/jobs.h"

namespace common {
namespace {

using base::Dynamic;
using namespace std::chrono_literals;

// Fixed instant at which every test's fake clock starts, so that transition times, JSON times and
// report times can be compared exactly.
const base::SystemTime kT0 = base::SystemTime(std::chrono::seconds(1'700'000'000));

class StatusTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>(kT0);
  // The guard holds the shared fake clock, so Status code that reads the current time sees clock_
  // for the whole test. It is declared after clock_ so that it is built from an already
  // initialized pointer.
  base::ClockOverride guard_{clock_};
};

TEST_F(StatusTest, UpdateConditionCreatesChangesAndKeepsTime) {
  Status s;
  // The condition does not exist yet, so the call reports a change and the empty reason is stored
  // as "Unknown".
  EXPECT_TRUE(s.UpdateCondition("Ready", "False", "", "down"));
  ASSERT_EQ(s.Conditions.size(), 1u);
  EXPECT_EQ(s.Conditions[0].Reason, "Unknown");
  EXPECT_EQ(s.Conditions[0].LastTransitionTime, kT0);

  // The clock moves by 10s so that an untouched time (kT0) can be told apart from a fresh stamp
  // (kT0 + 10s).
  clock_->Advance(10s);
  // Same status, reason and message means no change: the call returns false and the transition
  // time stays at kT0.
  EXPECT_FALSE(s.UpdateCondition("Ready", "False", "", "down"));
  EXPECT_EQ(s.Conditions[0].LastTransitionTime, kT0);

  EXPECT_TRUE(s.UpdateCondition("Ready", "False", "", ""));  // an empty message clears
  EXPECT_EQ(s.Conditions[0].Message, "");
  EXPECT_EQ(s.Conditions[0].Reason, "Unknown");
  // The change of message alone is enough to restamp the transition time with the clock's current
  // value.
  EXPECT_EQ(s.Conditions[0].LastTransitionTime, kT0 + 10s);
  EXPECT_EQ(s.NumberError, 0);  // totals are not refreshed here
}

// For two conditions of one type, GetCondition returns the later transition time. On equal times
// the later list entry wins. When one entry has no time, the later list entry wins in both orders.
TEST_F(StatusTest, NewestConditionWins) {
  auto at = [](base::SystemTime t) { return std::optional<base::SystemTime>(t); };
  struct Case { const char* name; std::vector<Condition> list; std::string want; };
  for (const Case& c : {
           Case{"later second", {{"Ready", "True", at(kT0), "", "a"}, {"Ready", "True", at(kT0 + 5min), "", "b"}}, "b"},
           Case{"later first", {{"Ready", "True", at(kT0 + 5min), "", "a"}, {"Ready", "True", at(kT0), "", "b"}}, "a"},
           Case{"equal: later in list", {{"Ready", "True", at(kT0), "", "a"}, {"Ready", "True", at(kT0), "", "b"}}, "b"},
           Case{"zero loses to next", {{"Ready", "True", std::nullopt, "", "a"}, {"Ready", "True", at(kT0), "", "b"}}, "b"},
           Case{"zero beats previous", {{"Ready", "True", at(kT0 + 5min), "", "a"}, {"Ready", "True", std::nullopt, "", "b"}}, "b"},
       }) {
    Status s;
    s.Conditions = c.list;
    // An unrelated type with the newest time of all is added to each case, so the pick must filter
    // by type before it compares times.
    s.Conditions.push_back({"Other", "False", at(kT0 + 1h), "", "x"});
    auto got = s.GetCondition("Ready");
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->Message, c.want) << c.name;
  }
  Status empty;
  // The message addresses are compared, so the empty status must hand back the very message object
  // of ErrConditionUnavailable(), not merely equal text.
  EXPECT_EQ(&empty.GetCondition("Ready").error().message(), &ErrConditionUnavailable().message());
}

TEST_F(StatusTest, TotalsAndClassifications) {
  Status s;
  // The totals count "True" as success and "False" as error. The two remaining spellings both
  // count as unknown (1, 1, 2). UnknownConditions returns only one of those two, so it matches
  // more narrowly than the totals do. UnsuccessfulConditions returns every entry except the "True"
  // one.
  s.Conditions = {{"A", "True"}, {"B", "False"}, {"C", "unknown"}, {"D", "Unknown"}};
  s.RefreshTotals();
  EXPECT_EQ(s.NumberSuccess, 1);
  EXPECT_EQ(s.NumberError, 1);
  EXPECT_EQ(s.NumberUnknown, 2);
  EXPECT_EQ(s.UnknownConditions().size(), 1u);
  EXPECT_EQ(s.UnsuccessfulConditions().size(), 3u);
  // A single error makes the state "Failed" even though a success is present.
  EXPECT_EQ(s.State(), "Failed");

  Status added;
  added.AddCondition({"X", "False"}, true);  // the flag, not the status, counts
  EXPECT_EQ(added.NumberSuccess, 1);
  EXPECT_FALSE(added.IsSuccess() && added.NumberError == 0);  // IsSuccess refreshes
}

TEST_F(StatusTest, ToErrorListsFailures) {
  Status s;
  s.AddFailedTestCondition("check.sh", "Timeout", "after 30s");
  // Right after AddFailedTestCondition the error counter reads 2. ToError recounts from the
  // conditions, giving one error and one success.
  EXPECT_EQ(s.NumberError, 2);
  auto err = s.ToError();
  ASSERT_TRUE(err);
  // The error text does not reuse the stored message ("Container running ..."). For reason
  // TestExecutionFailure it reads "Validation execution failed".
  EXPECT_EQ(err.message(), "condition Ready has failed (TestExecutionFailure) - Validation execution failed");
  EXPECT_EQ(s.NumberError, 1);
  EXPECT_EQ(s.NumberSuccess, 1);
  EXPECT_EQ(s.Conditions[0].Message, "Container running check.sh failed after 30s");

  // A second failure is joined with "; " in list order. Its reason Pinned and empty message
  // produce the general failure sentence.
  s.Conditions.push_back({"Trusted", "False", std::nullopt, "Pinned", ""});
  EXPECT_EQ(s.ToError().message(),
            "condition Ready has failed (TestExecutionFailure) - Validation execution failed; "
            "condition Trusted has failed (Pinned) - A general failure has occurred");
  Status ok;
  ok.Conditions = {{"Ready", "True"}};
  // With no failed condition, ToError returns an error that tests false.
  EXPECT_FALSE(ok.ToError());
}

TEST_F(StatusTest, ResultsAppendOnSameReason) {
  Condition c{"Ready", "False", std::nullopt, "Probe", "one"};
  // The reason matches the current one, so the message is appended after a newline and the status
  // stays "False".
  c.SuccessfulResult("Probe", "two");
  EXPECT_EQ(c.Status, "False");
  EXPECT_EQ(c.Message, "one\ntwo");
  // A different reason replaces both the status and the message instead of appending.
  c.SuccessfulResult("Other", "three");
  EXPECT_EQ(c.Status, "True");
  EXPECT_EQ(c.Message, "three");
  c.FailedResult("Boom", "four");
  EXPECT_EQ(c.Status, "False");
  // The fake clock never moved in this test, so the stamp written by the result calls is kT0.
  EXPECT_EQ(c.LastTransitionTime, kT0);
}

TEST_F(StatusTest, JSONFormKeyOrderAndFile) {
  Status s;
  s.Conditions = {{"Ready", "True", kT0, "", ""}, {"Trusted", "False", std::nullopt, "Why", "msg"}};
  s.ReturnValue = {{"b", 1}};
  // Key order is fixed: the three counters, then the conditions, then returnValue. A condition
  // with an empty reason and message omits both keys. A missing time is written as null.
  EXPECT_EQ(s.MarshalJSON(),
            R"({"numSuccess":0,"numError":0,"numUnknown":0,"conditions":[)"
            R"({"type":"Ready","status":"True","lastTransitionTime":"2023-11-14T22:13:20Z"},)"
            R"({"type":"Trusted","status":"False","lastTransitionTime":null,"reason":"Why","message":"msg"}],)"
            R"("returnValue":{"b":1}})");
  // A Status with no conditions writes them as null rather than as an empty array.
  EXPECT_EQ(Status().MarshalJSON(), R"({"numSuccess":0,"numError":0,"numUnknown":0,"conditions":null})");

  // The process id in the directory name keeps concurrently running test processes from sharing
  // the directory.
  auto dir = std::filesystem::temp_directory_path() / ("status-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto [code, err] = s.WriteFile((dir / "status.json").string());
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(err);
  std::stringstream text;
  text << std::ifstream(dir / "status.json").rdbuf();
  // The written file shows one success and one error although s's counters are still 0, so
  // WriteFile recounts before writing.
  EXPECT_NE(text.str().find(R"({"numSuccess":1,"numError":1,"numUnknown":0,)"), std::string::npos) << text.str();
  // Only the permission bits are compared. The file must come out as 0644.
  EXPECT_EQ(std::filesystem::status(dir / "status.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  // An empty path fails with code 1 and a fixed message, without touching the filesystem.
  auto [c2, e2] = s.WriteFile("");
  EXPECT_EQ(c2, 1);
  EXPECT_EQ(e2.message(), "cannot write status: no filepath was provided");
  // A parent directory that does not exist gives code 1 and an error; WriteFile does not create
  // directories.
  auto [c3, e3] = s.WriteFile((dir / "missing" / "status.json").string());
  EXPECT_EQ(c3, 1);
  EXPECT_TRUE(e3);
  std::filesystem::remove_all(dir);
}

// The certificate keeps its record's key order and goes between the conditions and
// the maps; times lose their fraction; texts are escaped as the checksum bytes are,
// and bytes that are not UTF-8 (container output) do not stop the write.
TEST_F(StatusTest, JSONFormWithCertificateFractionsAndOddText) {
  Status s;
  // The 250ms fraction must vanish from the written time. The trailing byte is not valid UTF-8 and
  // must come out as the replacement character.
  s.Conditions = {{"Ready", "False", kT0 + 250ms, "Probe", "got <html> \xff"}};
  pki::Discovery cert;
  cert.Hostname = "mgr.example";
  cert.Port = 443;
  cert.NotBefore = cert.NotAfter = kT0;
  s.Certificate = cert;
  // Inserted with z first, yet written with keys sorted (a before z).
  s.ProcessedSpec = {{"z", 1}, {"a", 2}};
  const std::string text = s.MarshalJSON();
  EXPECT_EQ(text,
            R"({"numSuccess":0,"numError":0,"numUnknown":0,"conditions":[)"
            R"({"type":"Ready","status":"False","lastTransitionTime":"2023-11-14T22:13:20Z","reason":"Probe",)"
            R"("message":"got \u003chtml\u003e \ufffd"}],)"
            R"("certificate":{"hostname":"mgr.example","port":443,"ipAddress":"","subject":"","issuer":"",)"
            R"("notBefore":"2023-11-14T22:13:20Z","notAfter":"2023-11-14T22:13:20Z","subjectAlternativeNames":[],)"
            R"("fingerprint":{},"pem":"","caPem":""},)"
            R"("processedSpec":{"a":2,"z":1}})");
  // StatusFromContent reads the status from under a "status" key. The round trip yields the
  // replacement character as its UTF-8 bytes, and it keeps the certificate.
  auto back = StatusFromContent(Dynamic{{"status", Dynamic::parse(text)}}, "*common.CustomResource");
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(back->Certificate);
  EXPECT_EQ(back->Certificate->Hostname, "mgr.example");
  EXPECT_EQ(back->Conditions[0].Message, "got <html> \xef\xbf\xbd");
  EXPECT_EQ(s.ToMap()["processedSpec"], Dynamic({{"a", 2}, {"z", 1}}));
}

TEST_F(StatusTest, ReadFromObjectContent) {
  auto ok = StatusFromContent(Dynamic::parse(R"({"status":{"numError":5,"conditions":[
      {"type":"Ready","status":"False","lastTransitionTime":"2023-11-14T22:13:20Z"}],"processedSpec":{"a":1}}})"),
                              "*common.CustomResource");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // The stored numError of 5 is ignored. It is recounted from the single "False" condition, giving
  // 1.
  EXPECT_EQ(ok->NumberError, 1);  // stored totals are not trusted
  EXPECT_EQ(ok->Conditions[0].LastTransitionTime, kT0);
  EXPECT_EQ(ok->ProcessedSpec["a"], 1);

  // Every case must be rejected. A missing status key gives the "associated status" error. A
  // status of the wrong shape gives the compatibility error, as do a wrongly typed field, an
  // out-of-range count, a non-object returnValue or an unparseable time. The first two cases also
  // check the resource type name in the prefix.
  struct Case { const char* content; const char* err; };
  for (const Case& c : {
           Case{R"({"spec":{}})", "*common.CustomResource does not have an associated status"},
           Case{R"({"status":"broken"})", "*common.CustomResource does not have a compatible status format with *common.Status: "},
           Case{R"({"status":{"conditions":{"a":1}}})", "does not have a compatible status format"},
           Case{R"({"status":{"conditions":[{"type":7}]}})", "does not have a compatible status format"},
           Case{R"({"status":{"numError":"many"}})", "does not have a compatible status format"},
           Case{R"({"status":{"numError":99999999999}})", "does not have a compatible status format"},
           Case{R"({"status":{"returnValue":[1]}})", "does not have a compatible status format"},
           Case{R"({"status":{"conditions":[{"type":"A","lastTransitionTime":"soon"}]}})", "does not have a compatible"},
       }) {
    auto s = StatusFromContent(Dynamic::parse(c.content), "*common.CustomResource");
    ASSERT_FALSE(s.has_value()) << c.content;
    EXPECT_NE(s.error().message().find(c.err), std::string::npos) << s.error().message();
  }
}

TEST_F(StatusTest, MergeAndSplit) {
  Status a, b;
  a.Conditions = {{"A", "True"}};
  a.NumberSuccess = 1;
  a.ReturnValue = {{"k", "mine"}, {"only", 1}};
  b.Conditions = {{"B", "False"}};
  b.NumberError = 1;
  b.ReturnValue = {{"k", "theirs"}};
  b.Certificate = pki::Discovery{.Hostname = "mgr"};
  // Merge appends b's conditions and combines the counters. On a shared ReturnValue key b's value
  // wins, while keys found only in a are kept. a had no certificate, so it takes b's.
  a.Merge(b);
  EXPECT_EQ(a.Conditions.size(), 2u);
  EXPECT_EQ(a.NumberSuccess + a.NumberError, 2);
  EXPECT_EQ(a.ReturnValue, Dynamic::parse(R"({"k":"theirs","only":1})"));
  ASSERT_TRUE(a.Certificate.has_value());
  EXPECT_EQ(a.Certificate->Hostname, "mgr");

  Status c;
  c.ReturnValue = {{"x", 1}};
  // Merging an empty Status leaves the existing ReturnValue as it was.
  c.Merge(Status());
  EXPECT_EQ(c.ReturnValue, Dynamic::parse(R"({"x":1})"));

  a.ProcessedSpec = {{"p", 1}};
  // Split returns a copy stripped of certificate, ReturnValue and ProcessedSpec, together with the
  // ReturnValue itself.
  auto [bare, rv] = a.Split();
  EXPECT_FALSE(bare.Certificate.has_value());
  EXPECT_TRUE(bare.ReturnValue.is_null());
  EXPECT_TRUE(bare.ProcessedSpec.is_null());
  EXPECT_EQ(bare.Conditions.size(), 2u);
  EXPECT_EQ(rv, a.ReturnValue);
}

TEST_F(StatusTest, ChangeReportMasksSensitivePaths) {
  Diffs d;
  // The key "s" is unchanged and appears in no section. The empty map "empty" is not listed as
  // added. Keys that mention passwords or Fernet keys, in any letter case, are masked, as is every
  // leaf under them. "note" is masked because its value mentions a Fernet key. Changed scalars
  // become key_old/key_new pairs, and nested maps are compared key by key.
  d.CalculateDiff(Dynamic::parse(R"({"a":1,"auth":{"password":"x"},"gone":{"k":"v"},"s":"same"})"),
                  Dynamic::parse(R"({"a":2,"auth":{"password":"y"},"b":{"c":3},"s":"same",
                                    "adminPassword":"pw","FernetKey":"k1","password":{"primary":"p","n":2},
                                    "note":"my Fernet key","empty":{}})"),
                  "");
  Dynamic r = d.ConvertToMap();
  EXPECT_EQ(r["added"], Dynamic::parse(R"({"b":{"c":3},"adminPassword":"*****","FernetKey":"*****",
                                            "password":{"primary":"*****","n":"*****"},"note":"*****"})"));
  EXPECT_EQ(r["modified"], Dynamic::parse(R"({"a_old":1,"a_new":2,
                                               "auth":{"password_old":"*****","password_new":"*****"}})"));
  EXPECT_EQ(r["removed"], Dynamic::parse(R"({"gone":{"k":"v"}})"));
  // The report time is the fake clock's current instant, written in UTC.
  EXPECT_EQ(r["time"], "Tue Nov 14 22:13:20 UTC 2023");

  // A value whose text is sensitive is masked under an innocent key; a map
  // replaced by a scalar is a modification.
  Diffs e;
  // Both halves of the pair for "k" are masked, even though only the new value is sensitive.
  e.CalculateDiff(Dynamic::parse(R"({"k":"plain","m":{"x":1}})"), Dynamic::parse(R"({"k":"FERNET:abc","m":"flat"})"), "");
  EXPECT_EQ(e.ConvertToMap()["modified"],
            Dynamic::parse(R"({"k_old":"*****","k_new":"*****","m_old":{"x":1},"m_new":"flat"})"));
}

TEST_F(StatusTest, ReportTimeIsUTC) {
  // A local zone other than UTC is set, to show that ReportTime ignores it. unsetenv afterwards
  // drops TZ entirely rather than restoring an earlier value.
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(ReportTime(kT0 + 24h * 113), "Wed Mar 6 22:13:20 UTC 2024");
  unsetenv("TZ");
  tzset();
}

TEST_F(StatusTest, YAMLOfReports) {
  // Keys are sorted, null is written as ~, and list items use "  - ". Strings that would read as a
  // boolean or a number are quoted, while plain text is not.
  EXPECT_EQ(ToYAML(Dynamic::parse(R"({"b":{"x":"true","w":"10","z":"text"},"a":[1,2.5,false,null]})")),
            "a:\n  - 1\n  - 2.5\n  - false\n  - ~\nb:\n  w: \"10\"\n  x: \"true\"\n  z: text\n");
  // Whole floating-point numbers are written as the JSON codec writes them.
  EXPECT_EQ(ToYAML(Dynamic::parse(R"({"c":3.0,"b":6.7,"a":-0.5})")), "a: -0.5\nb: 6.7\nc: 3\n");
}

}  // namespace
}  // namespace common
