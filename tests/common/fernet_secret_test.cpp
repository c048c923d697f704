// The credentials record with the Fernet key in a Secret of the fake API server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "common/authentication.h"
#include "k8sutils/kubeclient.h"
#include "startup/startup.h"
#include "support/fake_kube.h"
#include "utils/fernet.h"

namespace common {
namespace {

class WithSecret : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new std::string(utils::EncodeFernetKey(utils::GenerateFernetKey().value()));
    dir_ = std::filesystem::temp_directory_path() / ("auth-manifests-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "objects.yaml") << "apiVersion: v1\nkind: Namespace\nmetadata: {name: lcm}\n---\n"
                                            "apiVersion: v1\nkind: Namespace\nmetadata: {name: broken}\n---\n"
                                            "apiVersion: v1\nkind: Namespace\nmetadata: {name: empty}\n---\n"
                                            "apiVersion: v1\nkind: Secret\n"
                                            "metadata: {name: managedpasswords, namespace: lcm}\n"
                                            "data: {fernet_key: " + utils::base64::StdEncode(*key_) + "}\n---\n"
                                            "apiVersion: v1\nkind: Secret\n"
                                            "metadata: {name: managedpasswords, namespace: broken}\n"
                                            "data: {other: eA==}\n";
    kube_ = new testsupport::FakeKube({.manifests = {(dir_ / "objects.yaml").string()}});
    if (!kube_->ok()) return;
    auto cfg = k8sutils::LoadKubeconfig(kube_->kubeconfig_path());
    init_error_ = cfg ? k8sutils::InitClientsWithConfig(*cfg) : cfg.error();
    // What start-up installs in a program.
    old_reader_ = new std::shared_ptr<const SecretReader>(SetSecretReader(orvik::ClusterSecrets()));
  }
  static void TearDownTestSuite() {
    if (old_reader_ != nullptr) SetSecretReader(*old_reader_);
    delete old_reader_;
    old_reader_ = nullptr;
    delete kube_;
    delete key_;
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    ASSERT_TRUE(kube_->ok()) << kube_->error();
    ASSERT_FALSE(init_error_) << init_error_.message();
    setenv("NAMESPACE", "lcm", 1);
    old_sink_ = base::log::SetSink({[this](std::string_view l) { logs_.emplace_back(l); }, false});
  }
  void TearDown() override {
    base::log::SetSink(old_sink_);
    unsetenv("NAMESPACE");
  }

  static base::Dynamic Spec(const std::string& password) {
    return {{"insecure", false}, {"hostname", "mgr"}, {"username", "admin"}, {"password", password}};
  }

  static inline std::string* key_ = nullptr;
  static inline std::filesystem::path dir_;
  static inline testsupport::FakeKube* kube_ = nullptr;
  static inline base::Error init_error_;
  static inline std::shared_ptr<const SecretReader>* old_reader_ = nullptr;
  std::vector<std::string> logs_;
  base::log::Sink old_sink_;
};

TEST_F(WithSecret, EncryptedPasswordIsDecrypted) {
  Authentication a;
  a.Password = "Secr3t pass";
  auto stored = a.EncryptPassword();  // the key from the Secret
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(utils::FernetDecrypt(*key_, *stored).value(), "Secr3t pass");

  Authentication b;
  ASSERT_FALSE(b.CopyFromSpec(Spec(*stored)));
  EXPECT_EQ(b.Password, "Secr3t pass");
  EXPECT_TRUE(logs_.empty());
}

TEST_F(WithSecret, PlainPasswordStaysWithOneWarning) {
  Authentication a;
  ASSERT_FALSE(a.CopyFromSpec(Spec("plain-pw")));
  EXPECT_EQ(a.Password, "plain-pw");
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_NE(logs_[0].find("level=warning"), std::string::npos);
  EXPECT_NE(logs_[0].find("failed to perform fernet decryption"), std::string::npos);
  EXPECT_EQ(logs_[0].find("plain-pw"), std::string::npos);
}

TEST_F(WithSecret, PasswordOfAnotherKeyReadsEmpty) {
  auto other = utils::EncodeFernetKey(utils::GenerateFernetKey().value());
  auto stored = utils::FernetEncrypt(other, "pw").value();
  Authentication a;
  ASSERT_FALSE(a.CopyFromSpec(Spec(stored)));
  EXPECT_EQ(a.Password, "");
  EXPECT_TRUE(IsPasswordEmpty(a.PlaintextPassword().error()));
}

TEST_F(WithSecret, SecretProblems) {
  Authentication a;
  a.Password = "pw";
  setenv("NAMESPACE", "broken", 1);
  auto malformed = a.EncryptPassword();
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(malformed.error().message(), "secret 'managedpasswords' is malformed: missing 'fernet_key'");

  setenv("NAMESPACE", "empty", 1);
  auto missing = a.EncryptPassword();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), R"(error retrieving fernet key: secrets "managedpasswords" not found)");

  // Without a readable key the password is taken as it is, silently.
  Authentication b;
  ASSERT_FALSE(b.CopyFromSpec(Spec("as-is")));
  EXPECT_EQ(b.Password, "as-is");
  EXPECT_TRUE(logs_.empty());
}

}  // namespace
}  // namespace common
