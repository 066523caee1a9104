// A shell session over the Cli channel against the fake firmware's shell.
#include <gtest/gtest.h>

#include "mainproc/cli_client.h"
#include "test_support.h"

namespace mainproc {
namespace {

using test::control;
using test::fake_options;
using test::kWait;

// Runs shell sessions through CliClient over a Link to the fake firmware process. The fixture
// spawns the shell and reads up to the first prompt, so the welcome text sits in banner_ and a
// later read_until returns only what came after that prompt. Tests then type a line and wait for
// the next prompt or for the disconnect. The last test builds its own link, because it needs a
// firmware that has not opened the Cli channel yet.
class CliSession : public testing::Test {
 protected:
  void SetUp() override {
    link_ = Link::spawn(fake_options());
    cli_ = std::make_unique<CliClient>(*link_);
    cli_->spawn(kWait);
    banner_ = cli_->read_until("917>: ", kWait);
  }

  // Members are destroyed in reverse order, so the client goes before the link it was built on;
  // keep link_ declared first.
  std::unique_ptr<Link> link_;
  std::unique_ptr<CliClient> cli_;
  std::string banner_;
};

TEST_F(CliSession, TypedLineReachesTheShellAndItsOutputComesBack) {
  EXPECT_NE(banner_.find("Welcome to the fake shell\r\n"), std::string::npos);
  EXPECT_TRUE(cli_->active());
  cli_->type("hello\r");
  std::string out = cli_->read_until("917>: ", kWait);
  // The [6] counts the five letters and the carriage return, which travelled in one Data message.
  EXPECT_EQ(out, "hello\r\nyou typed: hello [6]\r\n917>: ");
}

// The fake reports the sizes of the Data messages that carried the line.
TEST_F(CliSession, LongInputLeavesIn63ByteMessages) {
  std::string line(130, 'a');
  cli_->type(line + "\r");
  std::string out = cli_->read_until("917>: ", kWait);
  // The carriage return makes 131 bytes, hence 63 + 63 + 5.
  EXPECT_NE(out.find("you typed: " + line + " [63,63,5]"), std::string::npos) << out;
}

TEST_F(CliSession, ExitEndsTheSessionAndSpawnStartsAFreshOne) {
  cli_->type("exit\r");
  std::string out = cli_->expect_disconnect(kWait);
  EXPECT_EQ(out, "exit\r\n");
  EXPECT_FALSE(cli_->active());
  cli_->spawn(kWait);
  EXPECT_NE(cli_->read_until("917>: ", kWait).find("Welcome"), std::string::npos);
}

TEST_F(CliSession, DisconnectIsAnsweredByTheFirmware) {
  cli_->disconnect(kWait);
  EXPECT_FALSE(cli_->active());
  EXPECT_THROW(cli_->disconnect(kWait), std::logic_error);
  EXPECT_TRUE(link_->alive());
}

// A second Spawn would crash the firmware; the client never sends it.
TEST_F(CliSession, SecondSpawnIsRefused) {
  EXPECT_THROW(cli_->spawn(kWait), std::logic_error);
  cli_->type("still\r");
  EXPECT_NE(cli_->read_until("917>: ", kWait).find("you typed: still"), std::string::npos);
}

TEST_F(CliSession, TimeoutReportsTheOutputSoFar) {
  cli_->type("abc");
  // The wait fails, but the text it had gathered stays readable through output().
  test::expect_error<TimeoutError>([&] { cli_->read_until("never", Millis(200)); }, "output: \"abc\"");
  EXPECT_EQ(cli_->output(), "abc");
}

TEST_F(CliSession, MalformedMessageFromTheFirmwareIsReported) {
  control(*link_, "fault cli-size");
  // Header 0x85 promises five data bytes, while only one, 0x61, follows.
  test::expect_error<LinkError>([&] { cli_->read_until("never", kWait); }, "malformed Cli message: 85 61");
}

// A dead link ends a wait at once instead of after its timeout.
TEST_F(CliSession, DeadLinkEndsAWait) {
  control(*link_, "exit 0");
  try {
    // The limit is far above kWait, so an unnoticed link death shows up as a TimeoutError and not
    // as a pass.
    cli_->read_until("never", Millis(60000));
    ADD_FAILURE() << "read_until returned";
  } catch (const TimeoutError& error) {
    ADD_FAILURE() << "timed out instead of seeing the dead link: " << error.what();
  } catch (const LinkError& error) {
    EXPECT_NE(std::string(error.what()).find("the firmware ended: exit code 0"), std::string::npos) << error.what();
  }
}

TEST(CliClient, SpawnWaitsForTheFirmwaresChannel) {
  auto options = fake_options({"--announce", "0"});
  // With nothing announced by the options, only spawn itself can have announced Cli.
  options.announce.clear();
  auto link = Link::spawn(options);
  CliClient cli(*link);
  EXPECT_THROW(cli.spawn(Millis(100)), TimeoutError);
  EXPECT_TRUE(link->announced(ChannelId::Cli));  // announced on the client's behalf
  control(*link, "announce 4");
  // A spawn that timed out leaves no session behind, so the same client may try again.
  cli.spawn(kWait);
  EXPECT_NE(cli.read_until("917>: ", kWait).find("Welcome"), std::string::npos);
}

}  // namespace
}  // namespace mainproc
