#include "utils/vm_uuid.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/env_guard.h"

namespace {

namespace fs = std::filesystem;

const std::string kSerial = "korvane-42 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7 f8";
const std::string kUUID = "421a2b3c-4d5e-6f70-8192-a3b4c5d6e7f8";
const std::string kOtherUUID = "0f0e0d0c-0b0a-0908-0706-050403020100";

TEST(ExtractVMUUID, Table) {
  struct Case {
    std::string data;
    std::optional<std::string> want;
  } cases[] = {
      {kSerial, kUUID},
      {"\n  " + kSerial + "\n", kUUID},
      {"KORVANE-42 1A 2B 3C 4D 5E 6F 70-81 92 A3 B4 C5 D6 E7 F8", "421A2B3C-4D5E-6F70-8192-A3B4C5D6E7F8"},
      {kUUID, kUUID},
      {"\t421A2B3C-4d5e-6f70-8192-a3b4c5d6e7f8\n", "421A2B3C-4d5e-6f70-8192-a3b4c5d6e7f8"},
      {"korvane-" + std::string(47, ' '), std::nullopt},
      {"korvane-" + std::string(47, '-'), std::nullopt},  // the pattern admits it, but it holds no digits
      {"korvane-42 1a 2b 3c 4d 5e 6f 70-81 92 a3 b4 c5 d6 e7", std::nullopt},
      {kUUID + "0", std::nullopt},
      {"421a2b3c4d5e6f708192a3b4c5d6e7f8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::extractVMUUID(c.data), c.want) << c.data;
  }
}

// A temporary directory and the two variables of the search, restored afterwards.
class VMUUIDFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vm_uuid_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The tests set these freely; the guard puts the old values back.
    for (const char* name : {"KESTRUM_VM_UUID", "KESTRUM_VM_UUID_PATH"}) env_.Unset(name);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }
  std::string Missing() const { return dir_ + "/missing"; }
  std::string NoFileError(const std::string& path) const {
    return "error reading vm uuid from file \"" + path + "\": open " + path + ": no such file or directory";
  }

  std::string dir_;
  testsupport::EnvGuard env_;
};

TEST_F(VMUUIDFiles, ReadFromPath) {
  const std::string good = Write("serial", kSerial + "\n");
  const std::string bad = Write("bad", "not a uuid\n");
  // The UUID sits beyond the first 128 bytes, which are all that is read.
  const std::string late = Write("late", std::string(130, ' ') + kUUID);
  struct Case {
    std::string path;
    std::string want;  // the UUID, or the error message
    bool ok;
  } cases[] = {
      {good, kUUID, true},
      {"  " + dir_ + "//./sub/../serial\n", kUUID, true},
      {bad, "file at \"" + bad + "\" does not contain a valid VM UUID", false},
      {late, "file at \"" + late + "\" does not contain a valid VM UUID", false},
      {dir_, "file at \"" + dir_ + "\" does not contain a valid VM UUID", false},
      {Missing(), NoFileError(Missing()), false},
      {" \t", "expected path as a non-nil string", false},
  };
  for (const auto& c : cases) {
    auto got = utils::ReadVMUUIDFromPath(c.path);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.path;
  }
}

TEST_F(VMUUIDFiles, ReadFromEnv) {
  setenv("KESTRUM_VM_UUID", (" " + kUUID + "\n").c_str(), 1);
  EXPECT_EQ(utils::ReadVMUUIDFromEnv(" KESTRUM_VM_UUID ").value(), kUUID);

  setenv("KESTRUM_VM_UUID", "", 1);
  EXPECT_EQ(utils::ReadVMUUIDFromEnv("KESTRUM_VM_UUID").error().message(),
            "environment variable \"KESTRUM_VM_UUID\" contains a malformed VM UUID");
  unsetenv("KESTRUM_VM_UUID");
  EXPECT_EQ(utils::ReadVMUUIDFromEnv("KESTRUM_VM_UUID").error().message(),
            "environment variable \"KESTRUM_VM_UUID\" is not defined or exported");
  EXPECT_EQ(utils::ReadVMUUIDFromEnv("").error().message(), "expected envVar as a non-nil string");
}

TEST_F(VMUUIDFiles, SearchOrder) {
  const std::string serial = Write("product_serial", kSerial);
  const std::string other = Write("other", kOtherUUID);
  const std::string bad = Write("bad", "junk");

  // Nothing set, serial present: the serial file answers.
  EXPECT_EQ(utils::ReadVMUUIDWithSerial({}, serial).value(), kUUID);
  // Given files come first, skipping bad ones.
  EXPECT_EQ(utils::ReadVMUUIDWithSerial({"", bad, other}, serial).value(), kOtherUUID);
  // The file named by the environment comes after the given ones.
  setenv("KESTRUM_VM_UUID_PATH", (" " + other + " ").c_str(), 1);
  EXPECT_EQ(utils::ReadVMUUIDWithSerial({bad}, serial).value(), kOtherUUID);
  unsetenv("KESTRUM_VM_UUID_PATH");
  // The variable beats the serial file.
  setenv("KESTRUM_VM_UUID", kOtherUUID.c_str(), 1);
  EXPECT_EQ(utils::ReadVMUUIDWithSerial({}, serial).value(), kOtherUUID);
}

TEST_F(VMUUIDFiles, FailureListsEverySourceOnce) {
  EXPECT_EQ(utils::ReadVMUUIDWithSerial({}, Missing()).error().message(),
            "failed to locate a valid VM UUID: "
            "environment variable \"KESTRUM_VM_UUID\" is not defined or exported; " +
                NoFileError(Missing()));

  // A bad file listed twice, and the serial file among the given ones, are each
  // tried once; the serial file in its own place, last.
  const std::string bad = Write("bad", "junk");
  const std::string serial = Write("product_serial", "junk");
  setenv("KESTRUM_VM_UUID_PATH", bad.c_str(), 1);
  setenv("KESTRUM_VM_UUID", "x", 1);
  EXPECT_EQ(utils::ReadVMUUIDWithSerial({serial, " " + bad, Missing()}, serial).error().message(),
            "failed to locate a valid VM UUID: "
            "file at \"" + bad + "\" does not contain a valid VM UUID; " +
                NoFileError(Missing()) +
                "; environment variable \"KESTRUM_VM_UUID\" contains a malformed VM UUID; "
                "file at \"" + serial + "\" does not contain a valid VM UUID");
}

}  // namespace
