#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mail/email_client_pc.h"
#include "platform/factory.h"
#include "platform/time_scale.h"
#include "smtp_test_server.h"

namespace mailtest {

// The 5000 ms reply waits run as 500 ms: long enough for the Python server on
// a busy machine, short enough for the cases that wait a time-out out.
constexpr double kTimeScale = 0.1;

// A PC factory with the PC's e-mail client maker, for the tests that make
// clients through it, and the waits scaled down.
class FactoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetTimeScale(kTimeScale);
    factory_ = std::make_unique<CFactoryMaintenanceTool>(MakeEMailClientPC);
  }
  void TearDown() override {
    factory_.reset();
    platform::SetTimeScale(1.0);
  }

  std::unique_ptr<CFactoryMaintenanceTool> factory_;
};

// As FactoryFixture, with the Python SMTP server running on loopback. A
// server that parses megabytes on a loaded machine may need the full reply
// wait, so the waits stay unscaled unless a test waits one out on purpose.
class ServerFixture : public FactoryFixture {
 protected:
  void SetUp() override {
    FactoryFixture::SetUp();
    platform::SetTimeScale(1.0);
    std::string reason;
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, &reason)) << reason;
  }

  // The one message the server received.
  ReceivedMail OnlyMessage() {
    ReceivedMail mail;
    EXPECT_EQ(server_.MessageCount(), 1);
    EXPECT_TRUE(server_.ReadMessage(1, mail));
    return mail;
  }

  // For a test that waits a reply time-out out.
  static void ScaleWaitsDown() { platform::SetTimeScale(kTimeScale); }

  SmtpTestServer server_;
};

}  // namespace mailtest
