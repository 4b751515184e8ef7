/*
 * Pins down the exact bytes a StatusScreen sends, comparing whole strings so that a changed
 * colour, cursor position or blank shows up. The fixture wires a screen to recording doubles: one
 * keeps the local text, one what the driver received, one the console service's calls. Output
 * meant for both channels is expected in both records, while local-only messages must leave the
 * driver's record empty.
 */
#include "terminal/status_screen.h"

#include <gtest/gtest.h>

#include "doubles.h"
#include "expected_screen.h"

namespace morvelix {
namespace {

using testing::FakeConsole;
using testing::RecordingDriver;
using testing::StringChannel;

using testing::expected::blanks;

// The member order matters: the screen keeps references to the channels and the console, so both
// are declared, and thus constructed, before it.
class StatusScreenTest : public ::testing::Test {
 protected:
  StringChannel local_;
  RecordingDriver driver_;
  FakeConsole console_;
  Channels channels_{local_, driver_, LinkState{.link_active = 2400}};
  StatusScreen screen_{channels_, console_};
};

TEST_F(StatusScreenTest, DrawFrameSendsTheBoxToBothChannels) {
  screen_.draw_frame();
  EXPECT_EQ(local_.text, testing::expected::frame());
  EXPECT_EQ(driver_.received, testing::expected::frame());
  // Drawing the frame leaves the fill text as 75 double-line characters (CDh), which is why a
  // field test after it blanks the fill text first.
  EXPECT_EQ(screen_.fill_text(), std::string(75, '\xcd'));
}

TEST(StatusScreenTexts, CreditsFitTheirFields) {
  // Row 5 holds 12 blanks, the credit and 12 blanks between its two borders.
  EXPECT_EQ(std::string(kBoxCredit).size(), 51u);
  // 42 characters of text and two blanks; substr(42) is that tail.
  EXPECT_EQ(std::string(kClosingCredit).size(), 44u);
  EXPECT_EQ(std::string(kClosingCredit).substr(42), "  ");
}

struct NameCase {
  std::string file_name;
  std::string shown;  // the 12-column field as it ends up
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it stays in the namespace of NameCase.
// PrintToString escapes the control bytes, keeping them from acting on the terminal that shows a
// failure.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.file_name) << " shows " << ::testing::PrintToString(c.shown);
}

class UploadName : public StatusScreenTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UploadName, ShowsAtMostTwelveCharacters) {
  screen_.draw_frame();
  screen_.blank_fill_text();
  // Drops the frame's bytes, leaving only what show_upload_name writes.
  local_.text.clear();
  screen_.show_upload_name(GetParam().file_name);
  EXPECT_EQ(local_.text, testing::expected::upload_name(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(Names, UploadName,
                         ::testing::Values(NameCase{"GAME.ZIP", "GAME.ZIP"},
                                           NameCase{"A.ZIP", "A.ZIP"},
                                           NameCase{"VERYLONGNAME.ZIP", "VERYLONGNAME"},
                                           // Control bytes and DEL would act on both terminals.
                                           NameCase{"A\x1b[2J.ZIP", "A?[2J.ZIP"},
                                           NameCase{std::string("\x7f\x01\x0d.Z"), "???.Z"},
                                           // Bytes from 80h up are characters of the code page.
                                           NameCase{"\x80\xff.ZIP", "\x80\xff.ZIP"}));

// The notice has 32 characters and the clearing writes 40 blanks from the same column, so nothing
// of it remains. The clearing sends no reset after them.
TEST_F(StatusScreenTest, NoticeAndItsClearing) {
  screen_.blank_fill_text();
  screen_.show_duplicate_notice();
  screen_.clear_notice();
  EXPECT_EQ(local_.text,
            "\x1b[13;24H\x1b[5;31;44mFile already existing on the BBS\x1b[0m"
            "\x1b[13;24H\x1b[1;37;44m" +
                blanks(40));
  EXPECT_EQ(driver_.received, local_.text);
}

struct TotalsCase {
  std::int16_t today_kb, uploads, upload_kb;
  std::string text;
};

void PrintTo(const TotalsCase& c, std::ostream* out) {
  *out << c.today_kb << ", " << c.uploads << ", " << c.upload_kb;
}

class Totals : public StatusScreenTest, public ::testing::WithParamInterface<TotalsCase> {};

TEST_P(Totals, RightAlignsInFiveColumns) {
  const TotalsCase& c = GetParam();
  screen_.show_totals(c.today_kb, c.uploads, c.upload_kb);
  EXPECT_EQ(local_.text, "\x1b[13;5H\x1b[1;32;44m" + c.text + "\x1b[0m");
  EXPECT_EQ(driver_.received, local_.text);
}

// Five columns are a minimum width: 7 gets four blanks before it, 32767 fits exactly, and -32768,
// six characters long, is shown whole and pushes the rest of the row one column right.
INSTANTIATE_TEST_SUITE_P(
    Values, Totals,
    ::testing::Values(
        TotalsCase{7, 1, 12, "Today Xfer     7KB - # Upload:     1 - Kbytes Uploaded:    12"},
        TotalsCase{-32768, -1, 32767,
                   "Today Xfer -32768KB - # Upload:    -1 - Kbytes Uploaded: 32767"}));

TEST_F(StatusScreenTest, ClearAndResetGoToBothChannels) {
  screen_.clear_screens();
  screen_.reset_colours();
  EXPECT_EQ(local_.text, "\x1b[2J\x1b[0m");
  EXPECT_EQ(driver_.received, "\x1b[2J\x1b[0m");
}

TEST_F(StatusScreenTest, ClosingIsLocalAndUsesTheConsoleService) {
  screen_.show_closing();
  EXPECT_EQ(local_.text, std::string("\x1b[0m") + "\n\n\t\t\tThanks for using MORVELIX..." +
                             "\n\n\n\n   MORVELIX vers. 1.0E" + kClosingCredit + "\n\n");
  EXPECT_EQ(driver_.received, "");
  // The console calls are recorded apart from the local text, so this checks their order among
  // themselves, not against the text.
  EXPECT_EQ(console_.calls,
            (std::vector<std::string>{"clear 07", "attribute 1f", "write \xc4\xc4\xc5\xc4\xc4"}));
}

struct DeniedCase {
  DeniedFile file;
  std::string text;
};

void PrintTo(const DeniedCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class AccessDenied : public StatusScreenTest, public ::testing::WithParamInterface<DeniedCase> {};

// The log path is passed for every file, but only the kLog row shows it; the other two name their
// own file. The closing reset comes from the separate reset_local_colours call.
TEST_P(AccessDenied, MessageIsLocalOnly) {
  screen_.show_access_denied(GetParam().file, "C:\\RA\\RA.LOG");
  screen_.reset_local_colours();
  EXPECT_EQ(local_.text, GetParam().text + testing::kReset);
  EXPECT_EQ(driver_.received, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, AccessDenied,
    ::testing::Values(
        DeniedCase{DeniedFile::kExitInfo, "\x1b[12;18HAcces to EXITINFO.BBS denied\n\n\n"},
        DeniedCase{DeniedFile::kConfig, "\x1b[12;18HAcces to CONFIG.RA denied\n\n\n"},
        DeniedCase{DeniedFile::kLog, "\x1b[12;18H\tAcces to C:\\RA\\RA.LOG denied\n\n\n"}));

// No cursor move is sent either: the message starts on the line below wherever the cursor stands.
TEST_F(StatusScreenTest, AreaListDeniedIsLocalAndResetsNothing) {
  screen_.show_area_list_denied();
  EXPECT_EQ(local_.text, "\nAcces to FILES.RA denied");
  EXPECT_EQ(driver_.received, "");
}

}  // namespace
}  // namespace morvelix
