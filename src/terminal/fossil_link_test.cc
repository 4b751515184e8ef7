/*
 * Runs the caller link against a recording driver and a string-backed local channel, and compares
 * the exact list of driver requests, so that both their order and their number are pinned. Each
 * test builds a Channels value with a chosen speed, where zero means a local run, then opens the
 * link, shows text or releases it as its case needs. Two tests clear the recorded requests after
 * opening, which leaves just those made while sending.
 */
#include "terminal/fossil_link.h"

#include <gtest/gtest.h>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::RecordingDriver;
using testing::StringChannel;
using Requests = std::vector<std::string>;

class FossilLinkTest : public ::testing::Test {
 protected:
  // The result refers to the fixture's doubles but holds its own LinkState, so a test reads link
  // changes from the returned value.
  Channels channels(std::int32_t speed, std::uint16_t port = 0) {
    return Channels{local_, driver_, LinkState{.link_active = speed, .port = port}};
  }
  StringChannel local_;
  RecordingDriver driver_;
};

TEST_F(FossilLinkTest, LocalRunOnlyReleases) {
  Channels c = channels(0);
  show_text(c, "AB");
  release_link(c);
  EXPECT_EQ(local_.text, "AB");
  EXPECT_EQ(driver_.requests, (Requests{"deinit 0"}));
}

TEST_F(FossilLinkTest, NoDriverMeansLocalOnly) {
  driver_.init_answer = 0;
  Channels c = channels(2400, 3);
  open_link(c);
  EXPECT_EQ(c.link.link_active, 0);
  show_text(c, "AB");
  release_link(c);
  EXPECT_EQ(local_.text, "AB");
  EXPECT_EQ(driver_.requests, (Requests{"init 3", "deinit 3"}));
}

// Opening leaves the speed at 2400, because a missing carrier alone does not clear it there. The
// two status entries come from open_link and from the character A; after that the link is down,
// and B and C make no request.
TEST_F(FossilLinkTest, DriverWithoutCarrierDropsAtFirstCharacter) {
  driver_.carrier = false;
  Channels c = channels(2400);
  open_link(c);
  EXPECT_EQ(c.link.link_active, 2400);
  show_text(c, "AB");
  show_text(c, "C");
  release_link(c);
  EXPECT_EQ(local_.text, "ABC");
  EXPECT_EQ(c.link.link_active, 0);
  EXPECT_EQ(driver_.requests, (Requests{"init 0", "status 0", "status 0", "deinit 0"}));
}

TEST_F(FossilLinkTest, CarrierPresentOpensAndSendsEachCharacter) {
  Channels c = channels(2400, 1);
  open_link(c);
  show_text(c, "%s%d", "A", 7);
  release_link(c);
  EXPECT_EQ(driver_.requests,
            (Requests{"init 1", "status 1", "flow 1 f9", "purge-out 1", "purge-in 1", "dtr 1",
                      "status 1", "tx 1 41", "status 1", "tx 1 37", "deinit 1"}));
  EXPECT_EQ(driver_.received, "A7");
  EXPECT_EQ(local_.text, "A7");
}

TEST_F(FossilLinkTest, RefusedCharacterIsOfferedAgainAfterAFreshStatus) {
  // Two refusals give three pairs of status and transmit: two refused, the third taken.
  driver_.refusals_per_character = 2;
  Channels c = channels(2400);
  open_link(c);
  driver_.requests.clear();
  show_text(c, "A");
  EXPECT_EQ(driver_.requests,
            (Requests{"status 0", "tx 0 41", "status 0", "tx 0 41", "status 0", "tx 0 41"}));
  EXPECT_EQ(driver_.received, "A");
}

TEST_F(FossilLinkTest, CarrierLostMidTextGoesOnLocally) {
  // A and B are taken, then the status before C finds no carrier. The list therefore ends in a
  // status without a transmit, and C to F appear locally only.
  driver_.drop_carrier_after = 2;
  Channels c = channels(2400);
  open_link(c);
  driver_.requests.clear();
  show_text(c, "ABCD");
  show_text(c, "EF");
  EXPECT_EQ(local_.text, "ABCDEF");
  EXPECT_EQ(driver_.received, "AB");
  EXPECT_EQ(c.link.link_active, 0);
  EXPECT_EQ(driver_.requests, (Requests{"status 0", "tx 0 41", "status 0", "tx 0 42", "status 0"}));
}

TEST_F(FossilLinkTest, SecondOpenMakesNoRequest) {
  Channels c = channels(2400);
  open_link(c);
  std::size_t after_first = driver_.requests.size();
  open_link(c);
  EXPECT_EQ(driver_.requests.size(), after_first);
}

TEST_F(FossilLinkTest, LongTextIsCutAt255Characters) {
  Channels c = channels(2400);
  open_link(c);
  std::string long_text(300, 'x');
  show_text(c, "%s", long_text.c_str());
  EXPECT_EQ(local_.text, std::string(kMaxTextLength, 'x'));
  EXPECT_EQ(driver_.received, std::string(kMaxTextLength, 'x'));
}

}  // namespace
}  // namespace morvelix
