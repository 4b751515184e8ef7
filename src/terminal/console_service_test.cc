/*
 * Checks the exact bytes the console service sends, both over a given descriptor and over the
 * controlling terminal. Descriptor consoles write into a pipe that the test reads back. The
 * terminal cases run in a child process, because setsid moves the calling process into a new
 * session and the test runner must keep its own. There a second pipe stands in for standard output
 * and has to stay empty, and exit codes 2 and 3 tell which step of the setup failed.
 */
#include "terminal/console_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "doubles.h"
#include "platform/descriptor.h"

namespace morvelix {
namespace {

using testing::kReset;
using testing::Pipe;
using testing::PtyPair;
using testing::run_in_child;

constexpr int kQuietMs = 50;
constexpr int kStandardOutput = 1;
constexpr char kEraseAndHome[] = "\x1b[2J\x1b[H";
constexpr char kGreyOnBlack[] = "\x1b[0;37;40m";
constexpr char kBrightWhiteOnBlue[] = "\x1b[0;1;37;44m";
constexpr char kClosingLine[] = "\xc4\xc4\xc5\xc4\xc4";  // ─ ─ ┼ ─ ─ in CP437

TEST(AnsiRenditionTest, MapsTextScreenColoursToAnsi) {
  struct Case {
    std::uint8_t attribute;
    const char* rendition;
  };
  // Blue and red (1 and 4), and cyan and brown (3 and 6), trade places between the two numberings.
  // For 4Eh the low three bits are 6, giving 33; bit 3 adds "1;"; bits 4-6 are 4, giving 41.
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},      // grey on black
      {0x1F, "\x1b[0;1;37;44m"},    // bright white on blue
      {0x00, "\x1b[0;30;40m"},      // black on black
      {0x13, "\x1b[0;36;44m"},      // cyan on blue
      {0x25, "\x1b[0;35;42m"},      // magenta on green
      {0x4E, "\x1b[0;1;33;41m"},    // yellow (bright brown) on red
      {0x61, "\x1b[0;34;43m"},      // blue on brown
      {0x70, "\x1b[0;30;47m"},      // black on grey
      {0x8C, "\x1b[0;1;5;31;40m"},  // blinking bright red on black
  };
  for (const Case& c : cases) {
    // The cast to int makes the failure message show a number; a std::uint8_t would be streamed as
    // a character.
    EXPECT_EQ(ansi_rendition(c.attribute), c.rendition) << std::hex << int{c.attribute};
  }
}

TEST(DescriptorConsoleTest, ClearStartsInGreyOnBlackAndResetsAfter) {
  Pipe out;
  auto console = make_descriptor_console(out.write_fd(), false);
  console->clear_console();
  EXPECT_EQ(out.read(kQuietMs), std::string(kGreyOnBlack) + kEraseAndHome + kReset);
}

TEST(DescriptorConsoleTest, WritesInTheAttributeSet) {
  struct Case {
    bool utf8;
    std::string shown;
  };
  // In UTF-8 each of the five CP437 bytes becomes three: C4h is E2 94 80 and C5h is E2 94 BC.
  const Case cases[] = {
      {false, kClosingLine},
      {true, "\xe2\x94\x80\xe2\x94\x80\xe2\x94\xbc\xe2\x94\x80\xe2\x94\x80"},
  };
  for (const Case& c : cases) {
    Pipe out;
    auto console = make_descriptor_console(out.write_fd(), c.utf8);
    console->set_console_attribute(0x1F);
    console->write_console(kClosingLine);
    // Clearing after a write shows that the reset sent to the terminal does not touch the stored
    // attribute: 1Fh is selected again.
    console->clear_console();
    EXPECT_EQ(out.read(kQuietMs),
              kBrightWhiteOnBlue + c.shown + kReset + kBrightWhiteOnBlue + kEraseAndHome + kReset)
        << "utf8 " << c.utf8;
  }
}

TEST(TtyConsoleTest, WritesToTheControllingTerminalNotStandardOutput) {
  PtyPair pty;
  Pipe out;
  const int status = run_in_child([&] {
    // LC_ALL overrides LC_CTYPE and LANG, so the child has no UTF-8 locale and FEh is expected to
    // arrive untranslated.
    setenv("LC_ALL", "C", 1);
    // A new session takes the pty as its controlling terminal.
    if (setsid() == -1) _exit(2);
    // Opened without O_NOCTTY: a session leader that has no controlling terminal gets this one, so
    // setsid has to come first.
    UniqueFd terminal(::open(pty.slave_path().c_str(), O_RDWR));
    if (!terminal.valid()) _exit(3);
    dup2(out.write_fd(), kStandardOutput);
    make_tty_console()->write_console("\xfe");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(pty.read_caller(kQuietMs), std::string(kGreyOnBlack) + "\xfe" + kReset);
  EXPECT_EQ(out.read(kQuietMs), "");
}

TEST(TtyConsoleTest, DoesNothingWithoutAControllingTerminal) {
  Pipe out;
  const int status = run_in_child([&] {
    // The new session starts without a controlling terminal and opens none, so /dev/tty cannot be
    // opened.
    if (setsid() == -1) _exit(2);
    dup2(out.write_fd(), kStandardOutput);
    auto console = make_tty_console();
    console->clear_console();
    // The clear has already tried the terminal and failed; this write finds no target and does not
    // try again.
    console->write_console("\xfe");
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out.read(kQuietMs), "");
}

}  // namespace
}  // namespace morvelix
