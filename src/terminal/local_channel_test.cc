/*
 * Checks the CP437 to UTF-8 translation, the codeset test on locale names, and the way channels
 * write to real descriptors. A pipe or a pseudo-terminal receives the output, and an empty read
 * shows that the channel still holds its bytes. The standard output tests do their work in a
 * child, because they replace descriptor 1 and set LC_ALL for the whole process.
 */
#include "terminal/local_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "doubles.h"
#include "platform/descriptor.h"

namespace morvelix {
namespace {

using testing::Pipe;
using testing::PtyPair;
using testing::run_in_child;

constexpr int kQuietMs = 50;
constexpr int kStandardOutput = 1;

// `count` bytes cycling through the CP437 line characters B0h to DFh.
std::string high_bytes(std::size_t count) {
  std::string bytes;
  // The cycle is 48 bytes long and 512 is not a multiple of it, so a block cut a few bytes off
  // would not match. Each of these bytes takes three in UTF-8, so an unwanted translation would
  // show as well.
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(0xB0 + i % 0x30));
  return bytes;
}

TEST(Cp437ToUtf8Test, LineAndBlockCharacters) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0xB3, "\xe2\x94\x82"},  // │
      {0xBA, "\xe2\x95\x91"},  // ║
      {0xBF, "\xe2\x94\x90"},  // ┐
      {0xBB, "\xe2\x95\x97"},  // ╗
      {0xBC, "\xe2\x95\x9d"},  // ╝
      {0xC0, "\xe2\x94\x94"},  // └
      {0xC4, "\xe2\x94\x80"},  // ─
      {0xC5, "\xe2\x94\xbc"},  // ┼
      {0xC8, "\xe2\x95\x9a"},  // ╚
      {0xC9, "\xe2\x95\x94"},  // ╔
      {0xCD, "\xe2\x95\x90"},  // ═
      {0xD9, "\xe2\x94\x98"},  // ┘
      {0xDA, "\xe2\x94\x8c"},  // ┌
      {0xDB, "\xe2\x96\x88"},  // █
      {0xFE, "\xe2\x96\xa0"},  // ■
      {0x80, "\xc3\x87"},      // Ç
      {0x9E, "\xe2\x82\xa7"},  // ₧
      {0xE1, "\xc3\x9f"},      // ß
      {0xFF, "\xc2\xa0"},      // no-break space
      {'A', "A"},
      {0x1B, "\x1b"},
  };
  for (const Case& c : cases) {
    // The cast to int makes a failure print the byte as a hex number instead of a raw character.
    EXPECT_EQ(cp437_to_utf8(c.byte), c.utf8) << std::hex << int{c.byte};
  }
}

TEST(Cp437ToUtf8Test, EveryHighByteIsOneDistinctNonAsciiCharacter) {
  std::set<std::string_view> seen;
  // The counter is an int because an unsigned char would wrap from FFh to 0 and the loop would
  // never end.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string_view utf8 = cp437_to_utf8(static_cast<unsigned char>(byte));
    ASSERT_GE(utf8.size(), 2u) << byte;
    ASSERT_LE(utf8.size(), 3u) << byte;
    const auto lead = static_cast<unsigned char>(utf8[0]);
    // A lead byte from E0h up announces three bytes and a lower one two; the bytes after it must
    // have 10 as their top bits.
    EXPECT_EQ(lead >= 0xE0 ? 3u : 2u, utf8.size()) << byte;
    for (std::size_t i = 1; i < utf8.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(utf8[i]) & 0xC0, 0x80) << byte;
    }
    // The views point into the static translation table, so they stay valid in the set after the
    // loop. A final size of 128 proves that no two bytes share a character.
    seen.insert(utf8);
  }
  EXPECT_EQ(seen.size(), 0x80u);
}

TEST(Cp437ToUtf8Test, TextKeepsEscapesAndTranslatesLineCharacters) {
  EXPECT_EQ(cp437_text_to_utf8("\x1b[2;2H\xda\xc4\xbf"),
            "\x1b[2;2H\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90");
}

TEST(LocaleNameTest, TellsAUtf8CodesetEvenOfALocaleThatIsNotInstalled) {
  // The codeset is what stands between the dot and any @, compared without regard to case:
  // sr_RS.UTF-8@latin gives UTF-8. A name without a dot, such as de_DE@euro, counts as not UTF-8.
  const std::pair<const char*, bool> cases[] = {
      {"en_US.UTF-8", true},
      {"de_DE.utf8", true},
      {"sr_RS.UTF-8@latin", true},
      {"C.UTF-8", true},
      {"C", false},
      {"POSIX", false},
      {"", false},
      {"en_US.ISO-8859-1", false},
      {"de_DE@euro", false},
  };
  for (const auto& [name, utf8] : cases) EXPECT_EQ(locale_name_uses_utf8(name), utf8) << name;
}

TEST(DescriptorChannelTest, RedirectedFormHoldsWholeBlocksAndKeepsTheBytes) {
  Pipe out;
  const std::string text = high_bytes(700);
  {
    // The first 300 bytes stay held. At 600 one block of 512 goes out and 88 remain for the flush.
    // The last 100 wait until the inner scope ends and the destructor flushes them.
    auto channel = make_descriptor_channel(out.write_fd(), ChannelForm{.buffered = true});
    channel->write(std::string_view(text).substr(0, 300));
    EXPECT_EQ(out.read(kQuietMs), "");
    channel->write(std::string_view(text).substr(300, 300));
    EXPECT_EQ(out.read(kQuietMs), text.substr(0, kChannelBlockSize));
    channel->flush();
    EXPECT_EQ(out.read(kQuietMs), text.substr(kChannelBlockSize, 600 - kChannelBlockSize));
    channel->write(std::string_view(text).substr(600));
    EXPECT_EQ(out.read(kQuietMs), "");
  }
  EXPECT_EQ(out.read(kQuietMs), text.substr(600)) << "letting the channel go hands out the rest";
}

TEST(DescriptorChannelTest, TerminalFormWritesAtOnceInUtf8) {
  Pipe out;
  auto channel = make_descriptor_channel(out.write_fd(), ChannelForm{.utf8 = true});
  channel->write("\x1b[1;37;44m\xc9\xcd");
  EXPECT_EQ(out.read(kQuietMs), "\x1b[1;37;44m\xe2\x95\x94\xe2\x95\x90");
}

TEST(StdoutChannelTest, RedirectedOutputIsBufferedAndUntranslated) {
  Pipe out;
  const std::string text = high_bytes(600);
  run_in_child([&] {
    setenv("LC_ALL", "C.UTF-8", 1);
    // Redirection and locale must be in place before the channel is made, since its form is fixed
    // at that moment. The UTF-8 locale shows that redirected output stays untranslated even then.
    dup2(out.write_fd(), kStandardOutput);
    // The channel is never let go, so nothing is flushed: only the full block goes out.
    LocalChannel* channel = make_stdout_channel().release();
    channel->write(text);
  });
  EXPECT_EQ(out.read(kQuietMs), text.substr(0, kChannelBlockSize));
}

TEST(StdoutChannelTest, TerminalShowsUtf8OnlyInAUtf8Locale) {
  struct Case {
    const char* locale;
    const char* shown;
  };
  const Case cases[] = {
      {"C.UTF-8", "\xe2\x94\x8c\xe2\x94\x80"},
      {"C", "\xda\xc4"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    run_in_child([&] {
      setenv("LC_ALL", c.locale, 1);
      // O_NOCTTY keeps the opened terminal from becoming the child's controlling terminal.
      UniqueFd terminal(::open(pty.slave_path().c_str(), O_WRONLY | O_NOCTTY));
      dup2(terminal.get(), kStandardOutput);
      // Never let go, so never flushed: on a terminal each write goes out at once.
      LocalChannel* channel = make_stdout_channel().release();
      channel->write("\xda\xc4");
    });
    EXPECT_EQ(pty.read_caller(kQuietMs), c.shown) << c.locale;
  }
}

}  // namespace
}  // namespace morvelix
