/*
 * Runs the termios driver against a pseudo-terminal pair: the driver opens the slave side as COM1,
 * while the test plays the caller on the master side and reads the line's settings through a
 * descriptor of its own. The pure functions on termios records and the device naming are checked
 * first, without a line. The driver tests initialise the port before they send, since requests on
 * a port that is not open do nothing. The last group fills or stops the line to check the waiting
 * for room and the stall limit, mostly with a limit far below the default.
 */
#include "terminal/fossil_driver.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <string>

#include "doubles.h"

namespace morvelix {
namespace {

using testing::PtyPair;
using testing::TempDir;

constexpr std::uint16_t kCom1 = 0;
constexpr std::uint8_t kNoFlowControl = 0x00;

// Works without the driver's descriptor, so it also serves after the driver has closed the port. A
// failed read marks the test as failed and returns zeroed settings.
termios line_settings(const PtyPair& pty) {
  termios settings{};
  EXPECT_EQ(tcgetattr(pty.host_fd(), &settings), 0);
  return settings;
}

// True only when both directions are on; IXON or IXOFF alone gives false.
bool has_xon_xoff(const termios& settings) {
  return (settings.c_iflag & (IXON | IXOFF)) == static_cast<tcflag_t>(IXON | IXOFF);
}

class TermiosDriverTest : public ::testing::Test {
 protected:
  // The line hangs up on close, as a serial port comes up.
  void SetUp() override {
    termios host = line_settings(pty_);
    // HUPCL is set beforehand so that a test finding it cleared has seen the driver do it,
    // whatever the pty started with.
    host.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(pty_.host_fd(), TCSANOW, &host), 0);
  }
  std::unique_ptr<FossilDriver> driver_on_com1(
      std::chrono::milliseconds stall_limit = kLinkStallLimit) {
    // COM1 is port 0, so only that port leads to the pty; another one would fall back to
    // /dev/ttyS<n>.
    return make_termios_driver(Environment{{"MORVELIX_COM1", pty_.slave_path()}}, stall_limit);
  }
  PtyPair pty_;
};

TEST(PortDeviceTest, ComVariableCountsFromOneElseTtyS) {
  struct Case {
    Environment environment;
    std::uint16_t port;
    std::string device;
  };
  // The variable counts from one and the default device from zero, so with only MORVELIX_COM1 set,
  // port 1 looks for MORVELIX_COM2 and gets /dev/ttyS1. Port 65535 needs number 65536, which does
  // not fit 16 bits: the sum must be made in a wider type or it would wrap to 0.
  const Case cases[] = {
      {{}, 0, "/dev/ttyS0"},
      {{}, 3, "/dev/ttyS3"},
      {{{"MORVELIX_COM1", "/dev/pts/7"}}, 0, "/dev/pts/7"},
      {{{"MORVELIX_COM1", "/dev/pts/7"}}, 1, "/dev/ttyS1"},
      {{{"MORVELIX_COM2", "/dev/ttyUSB0"}}, 1, "/dev/ttyUSB0"},
      {{{"MORVELIX_COM65536", "/dev/last"}}, 65535, "/dev/last"},
      {{}, 65535, "/dev/ttyS65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(port_device(c.environment, c.port), c.device) << "port " << c.port;
  }
}

TEST(FlowControlMaskTest, SetsOnlyTheFlowControlFlags) {
  struct Case {
    std::uint8_t mask;
    bool ixon, ixoff, crtscts;
  };
  // F9h is 1111 1001 in binary: bits 0 and 3 ask for XON/XOFF both ways, bit 1 is clear, and the
  // remaining bits have no effect on the settings.
  const Case cases[] = {
      {kFlowControlMask, true, true, false},
      {kNoFlowControl, false, false, false},
      {0x01, true, false, false},
      {0x08, false, true, false},
      {0x02, false, false, true},
  };
  for (const Case& c : cases) {
    // A 2400 7E1 line with hardware flow control and other flags that must survive.
    termios before{};
    // IXON starts on and IXOFF off, so the cases have to both set and clear flags: mask 08h, for
    // one, turns IXOFF on and IXON off. IXANY belongs to XON/XOFF too, yet must be left alone.
    before.c_iflag = IXANY | ICRNL | IXON;
    before.c_oflag = OPOST;
    before.c_cflag = CS7 | PARENB | CREAD | HUPCL | CRTSCTS;
    before.c_lflag = ISIG;
    before.c_cc[VMIN] = 1;
    cfsetispeed(&before, B2400);
    cfsetospeed(&before, B2400);

    termios after = before;
    set_flow_control_mask(after, c.mask);

    SCOPED_TRACE(c.mask);
    EXPECT_EQ((after.c_iflag & IXON) != 0, c.ixon);
    EXPECT_EQ((after.c_iflag & IXOFF) != 0, c.ixoff);
    EXPECT_EQ((after.c_cflag & CRTSCTS) != 0, c.crtscts);
    // The flags under test are masked out of both sides, so a change to any other bit of the word
    // shows.
    EXPECT_EQ(after.c_iflag & ~(IXON | IXOFF), before.c_iflag & ~(IXON | IXOFF));
    EXPECT_EQ(after.c_cflag & ~CRTSCTS, before.c_cflag & ~CRTSCTS);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    // On Linux the speed is coded in c_cflag, the word that also holds CRTSCTS, so changing the
    // flow control could disturb it.
    EXPECT_EQ(cfgetospeed(&after), B2400);
    EXPECT_EQ(cfgetispeed(&after), B2400);
  }
}

TEST(KeepLineOnCloseTest, ClearsHupclAlone) {
  termios settings{};
  settings.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
  keep_line_on_close(settings);
  // Comparing the whole word shows both that HUPCL went and that its neighbours stayed.
  EXPECT_EQ(settings.c_cflag, static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
}

TEST_F(TermiosDriverTest, AnswersOnThePtyNamedByCom1) {
  auto driver = driver_on_com1();
  EXPECT_EQ(driver->initialise(kCom1), kDriverPresent);
  // A pty has no modem lines to ask, so the carrier here comes from the poll that finds the line
  // not hung up.
  EXPECT_EQ(driver->status(kCom1) & kCarrierDetect, kCarrierDetect);
  EXPECT_FALSE(driver->initialise_failure());
}

TEST(TermiosDriverNoDeviceTest, NoDriverWithoutATerminalDevice) {
  TempDir dir;
  // A regular file opens without trouble and is turned down only by the terminal test, hence
  // ENOTTY; the missing path already fails in the open, with ENOENT.
  const std::string regular_file = dir.write("COM1", "not a line").string();
  for (const auto& [device, error] :
       {std::pair{regular_file, ENOTTY}, std::pair{(dir.path() / "missing").string(), ENOENT},
        std::pair{std::string("/dev/null"), ENOTTY}}) {
    auto driver = make_termios_driver(Environment{{"MORVELIX_COM1", device}});
    // The contract fixes only the answer of a driver that is present; without one any other value
    // will do, so no particular number is expected.
    EXPECT_NE(driver->initialise(kCom1), kDriverPresent) << device;
    // The device and the system's error, for the sysop's line.
    EXPECT_EQ(driver->initialise_failure(), std::pair(device, error)) << device;
    // A failed initialise adds no port, so status and transmit answer from the missing entry and
    // touch no device.
    EXPECT_EQ(driver->status(kCom1), 0) << device;
    EXPECT_FALSE(driver->transmit_no_wait(kCom1, 'A')) << device;
  }
}

// What the check reports of a port: why a device does not serve, and that opening one
// that does leaves its line as it was.
TEST_F(TermiosDriverTest, OpeningThePortDeviceTellsWhyNotAndChangesNothing) {
  TempDir dir;
  struct Case {
    std::string device;
    int error;  // 0: the device opens
  };
  // The directory gives EISDIR because the device is opened for writing too: that is the error of
  // the open itself. The regular file and /dev/null do open, and get ENOTTY for not being
  // terminals.
  const Case cases[] = {
      {pty_.slave_path(), 0},
      {(dir.path() / "missing").string(), ENOENT},
      {dir.write("COM1", "not a line").string(), ENOTTY},
      {"/dev/null", ENOTTY},
      {dir.path().string(), EISDIR},
  };
  const termios before = line_settings(pty_);
  for (const Case& c : cases) {
    termios settings{};
    int error = 0;
    UniqueFd fd = open_port_device(c.device, settings, error);
    EXPECT_EQ(fd.valid(), c.error == 0) << c.device;
    if (c.error != 0) {
      EXPECT_EQ(error, c.error) << c.device;
    } else {
      // HUPCL, set in SetUp, is still among the flags read: clearing it is left to initialise,
      // which is why this function can be used just to look at a port.
      EXPECT_EQ(settings.c_cflag, before.c_cflag);
    }
  }
  const termios after = line_settings(pty_);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TermiosDriverTest, TransmittedBytesArriveByteForByte) {
  auto driver = driver_on_com1();
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  std::string sent;
  // An int counts here, since an eight-bit counter would wrap at FFh and never end the loop. All
  // 256 values go out, control bytes included; a line with OPOST and ONLCR on would turn 0Ah into
  // 0Dh 0Ah and fail the comparison.
  for (int value = 0; value <= 0xFF; ++value) sent.push_back(static_cast<char>(value));
  for (const char byte : sent) {
    ASSERT_TRUE(driver->transmit_no_wait(kCom1, static_cast<std::uint8_t>(byte)));
  }
  EXPECT_EQ(pty_.read_caller(), sent);
}

TEST_F(TermiosDriverTest, HangUpTakesTheCarrierAway) {
  auto driver = driver_on_com1();
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  ASSERT_EQ(driver->status(kCom1), kCarrierDetect);
  pty_.hang_up();
  EXPECT_EQ(driver->status(kCom1) & kCarrierDetect, 0);
  // Transmit gives the same false for a lost line as for a full one; a sender has to ask status to
  // tell them apart.
  EXPECT_FALSE(driver->transmit_no_wait(kCom1, 'A'));
}

TEST_F(TermiosDriverTest, FlowControlKeepsSpeedParityAndWordLength) {
  termios host = line_settings(pty_);
  cfsetospeed(&host, B2400);
  cfsetispeed(&host, B2400);
  host.c_cflag |= CRTSCTS;
  ASSERT_EQ(tcsetattr(pty_.host_fd(), TCSANOW, &host), 0);
  // tcsetattr reports success when it could make any of the changes, so the settings are read back
  // and the driver is compared with what the line really holds.
  host = line_settings(pty_);

  auto driver = driver_on_com1();
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  // Mask F9h has bit 1 clear, so CRTSCTS, switched on above, must go off while XON/XOFF comes on.
  driver->set_flow_control(kCom1, kFlowControlMask);

  const termios after = line_settings(pty_);
  EXPECT_TRUE(has_xon_xoff(after));
  EXPECT_EQ(after.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(after.c_cflag & (CSIZE | PARENB), host.c_cflag & (CSIZE | PARENB));
  EXPECT_EQ(cfgetospeed(&after), B2400);
  EXPECT_EQ(after.c_oflag, host.c_oflag);
  EXPECT_EQ(after.c_lflag, host.c_lflag);
}

TEST_F(TermiosDriverTest, HupclStaysClearedThroughInitialiseAndDeinitialise) {
  const tcflag_t original_iflag = line_settings(pty_).c_iflag;
  auto driver = driver_on_com1();
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  // Cleared as soon as the port is opened, so DTR also stays up when the program ends without
  // deinitialise.
  EXPECT_EQ(line_settings(pty_).c_cflag & HUPCL, 0u);

  // Changing the flags between the two initialises matters: if the second one saved the settings
  // again, deinitialise would put these back instead of the first ones.
  driver->set_flow_control(kCom1, kFlowControlMask);
  // A second initialise keeps the port as it is open, and the settings first saved.
  EXPECT_EQ(driver->initialise(kCom1), kDriverPresent);
  driver->deinitialise(kCom1);

  const termios after = line_settings(pty_);
  EXPECT_EQ(after.c_iflag, original_iflag);
  // The one exception to the restoring: the saved record still has HUPCL, and it is cleared again
  // before the record is applied.
  EXPECT_EQ(after.c_cflag & HUPCL, 0u);
  EXPECT_EQ(driver->status(kCom1), 0) << "the port is closed after deinitialise";
}

TEST_F(TermiosDriverTest, DeinitialiseWithoutInitialiseChangesNothing) {
  const termios before = line_settings(pty_);
  auto driver = driver_on_com1();
  driver->deinitialise(kCom1);
  // With no open port there is no descriptor, so each of these requests returns before any system
  // call on the line.
  driver->raise_dtr(kCom1);
  driver->purge_output(kCom1);
  driver->set_flow_control(kCom1, kFlowControlMask);
  const termios after = line_settings(pty_);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TermiosDriverTest, LettingTheDriverGoRestoresNothing) {
  {
    auto driver = driver_on_com1();
    ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
    // The driver goes at the end of this block without deinitialise, so the flow control set here
    // must still be found on the line.
    driver->set_flow_control(kCom1, kFlowControlMask);
  }
  const termios after = line_settings(pty_);
  EXPECT_TRUE(has_xon_xoff(after));
  EXPECT_EQ(after.c_cflag & HUPCL, 0u);
}

// Processor time used by the whole process, in seconds. It stands still while the process sleeps
// in poll, which lets the next test tell waiting from spinning.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(TermiosDriverTest, FullLineRefusesAndWaitsInsteadOfSpinning) {
  // 4,194,304 characters; the bound ends the loop should the line never refuse one.
  constexpr long kFloodLimit = 1L << 22;
  constexpr int kRetries = 10;
  auto driver = driver_on_com1();
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  long taken = 0;
  while (taken < kFloodLimit && driver->transmit_no_wait(kCom1, 'x')) ++taken;
  ASSERT_LT(taken, kFloodLimit) << "the caller's side never filled up";

  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  for (int retry = 0; retry < kRetries; ++retry) {
    // The loop above ended on a refusal, so each retry first polls up to 20 ms for room: ten take
    // about 200 ms. The checks accept 100 ms to 2 s. This is far below the default stall limit of
    // 30 s, so the line is not given up and can take characters again later.
    EXPECT_FALSE(driver->transmit_no_wait(kCom1, 'x'));
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  const double cpu = cpu_seconds() - cpu_start;
  EXPECT_GE(wall.count(), kRetries * 0.010) << "refused characters should wait for room";
  EXPECT_LT(wall.count(), 2.0);
  EXPECT_LT(cpu, wall.count() / 2) << "waiting for room should not spin";

  // Once the caller reads, characters are taken again.
  EXPECT_EQ(pty_.read_caller(10).size(), static_cast<std::size_t>(taken));
  // The count read above equals the characters taken, so no refused one was queued. The driver
  // polls once more before this write, but with room on the line it need not wait.
  EXPECT_TRUE(driver->transmit_no_wait(kCom1, 'y'));
}

// Offers characters until the driver reports the carrier gone or `limit` passes: the time
// it took, in seconds.
double seconds_until_lost(FossilDriver& driver, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  // Only a transmit counts waiting time, so status alone would never report the loss: the loop has
  // to keep offering characters. The limit keeps a driver that never gives up from hanging the
  // test.
  while ((driver.status(kCom1) & kCarrierDetect) != 0 &&
         std::chrono::steady_clock::now() - start < limit) {
    driver.transmit_no_wait(kCom1, 'x');
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Short enough for a test, yet room for about fifteen of the driver's 20 ms waits.
constexpr std::chrono::milliseconds kShortStall{300};

TEST_F(TermiosDriverTest, CallerHoldingXoffLosesTheLineAtTheStallLimit) {
  auto driver = driver_on_com1(kShortStall);
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  // This must precede the XOFF: without IXON the terminal would pass 13h on as ordinary input and
  // keep sending.
  driver->set_flow_control(kCom1, kFlowControlMask);
  ASSERT_EQ(write(pty_.master_fd(), "\x13", 1), 1);  // XOFF from the caller
  const double lost_after = seconds_until_lost(*driver, std::chrono::seconds(10));
  EXPECT_EQ(driver->status(kCom1) & kCarrierDetect, 0);
  // Counting starts at the first refused character, which comes after the helper's own start, so
  // less than the 300 ms limit would mean the line was given up too early.
  EXPECT_GE(lost_after, 0.3);
  EXPECT_LT(lost_after, 2.0);
  // The loss is permanent while the port stays open: transmit returns at once without trying to
  // write.
  EXPECT_FALSE(driver->transmit_no_wait(kCom1, 'x')) << "a lost line takes nothing more";
}

TEST_F(TermiosDriverTest, CallerNeverReadingLosesTheLineAtTheStallLimit) {
  auto driver = driver_on_com1(kShortStall);
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  const double lost_after = seconds_until_lost(*driver, std::chrono::seconds(10));
  EXPECT_EQ(driver->status(kCom1) & kCarrierDetect, 0);
  // A wider bound than in the XOFF test, because the buffers must fill first, and the time spent
  // on characters that are taken does not count towards the limit.
  EXPECT_LT(lost_after, 5.0);
}

TEST_F(TermiosDriverTest, WaitsOfTheWholeRunCountTogether) {
  auto driver = driver_on_com1(kShortStall);
  ASSERT_EQ(driver->initialise(kCom1), kDriverPresent);
  driver->set_flow_control(kCom1, kFlowControlMask);
  // Two stalls of 200 ms, the line taking characters again in between: 400 ms in all.
  for (int stall = 0; stall < 2; ++stall) {
    ASSERT_EQ(write(pty_.master_fd(), "\x13", 1), 1);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(200)) {
      // The results are ignored: the offers only keep the driver's count of waiting time running,
      // since it is updated in transmit.
      driver->transmit_no_wait(kCom1, 'x');
    }
    ASSERT_EQ(write(pty_.master_fd(), "\x11", 1), 1);  // XON
    // Emptying the line makes sure that a refusal of the next character cannot come from a full
    // buffer.
    pty_.read_caller(10);
    const bool taken = driver->transmit_no_wait(kCom1, 'y');
    // In the first round about 200 ms of waiting is under 300, so the character is taken and the
    // 200 is kept. In the second the total reaches 300 after roughly 100 ms more, and the line is
    // lost; the XON that follows no longer helps.
    if (stall == 0) {
      EXPECT_TRUE(taken) << "the first stall is within the limit";
    } else {
      EXPECT_FALSE(taken) << "the second stall brings the waits past the limit";
      EXPECT_EQ(driver->status(kCom1) & kCarrierDetect, 0);
    }
  }
}

}  // namespace
}  // namespace morvelix
