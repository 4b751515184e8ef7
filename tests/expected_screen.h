// The bytes the status screen must send, written out from the screen's own texts: the box,
// the upload name, the notice and its clearing, the totals, the closing. The tests compare
// what a run sent with these, never with what the screen code would build.
#ifndef MORVELIX_TESTS_EXPECTED_SCREEN_H_
#define MORVELIX_TESTS_EXPECTED_SCREEN_H_

#include <string>
#include <string_view>

namespace morvelix::testing::expected {

inline constexpr char kEraseScreen[] = "\x1b[2J";
inline constexpr char kBrightWhiteOnBlue[] = "\x1b[1;37;44m";
inline constexpr char kBlinkRedOnBlue[] = "\x1b[5;31;44m";
inline constexpr char kBrightGreenOnBlue[] = "\x1b[1;32;44m";
inline constexpr char kNormal[] = "\x1b[0m";

// The line characters of code page 437 and the box's 75 inner columns.
inline constexpr char kSingleLine = '\xc4';  // ─
inline constexpr char kDoubleLine = '\xcd';  // ═
inline constexpr std::size_t kInner = 75;

inline std::string blanks(std::size_t n) { return std::string(n, ' '); }

// One row of the box: the cursor to `row`, column 2, then the left border, the inner
// columns and the right border.
inline std::string box_row(int row, char left, std::string_view between, char right) {
  return "\x1b[" + std::to_string(row) + ";2H" + left + std::string(between) + right;
}

inline constexpr char kTitle[] = "\xfe ZANDERLINKER \xfe  Duplicate File Upload Checking ";
inline constexpr char kVersion[] = "Version 1.0";
inline constexpr char kBoxCredit[] = "Checks each new upload against every file area here";
inline constexpr char kClosingCredit[] = " - keeps the file areas free of duplicates  ";

// The box, as both channels receive it from the run's first output.
inline std::string frame() {
  const std::string single(kInner, kSingleLine);
  const std::string twin(kInner, kDoubleLine);
  return std::string(kEraseScreen) + "\x1b[2;2H" + kBrightWhiteOnBlue + '\xda' + single + '\xbf' +
         box_row(3, '\xb3', blanks(13) + kTitle + blanks(13), '\xb3') +
         box_row(4, '\xb3', blanks(32) + kVersion + blanks(32), '\xb3') +
         box_row(5, '\xb3', blanks(12) + kBoxCredit + blanks(12), '\xb3') +
         box_row(6, '\xc0', single, '\xd9') + box_row(11, '\xc9', twin, '\xbb') +
         box_row(12, '\xba', blanks(kInner), '\xba') + box_row(13, '\xba', blanks(kInner), '\xba') +
         box_row(14, '\xc8', twin, '\xbc');
}

// An upload's name on row 12, once the fill text is blank: the label over a blank field,
// then the label again with `shown` (the name as the field shows it, at most 12 columns).
inline std::string upload_name(std::string_view shown) {
  return std::string("\x1b[12;22H") + kBrightWhiteOnBlue + " Uploaded File : " + blanks(12) +
         "\x1b[12;22H Uploaded File : " + std::string(shown);
}

inline std::string notice() {
  return std::string("\x1b[13;24H") + kBlinkRedOnBlue + "File already existing on the BBS" +
         kNormal;
}

inline std::string cleared_notice() {
  return std::string("\x1b[13;24H") + kBrightWhiteOnBlue + blanks(40);
}

// The totals on row 13; `text` as it must read ("Today Xfer    46KB - # Upload: ...").
inline std::string totals(std::string_view text) {
  return std::string("\x1b[13;5H") + kBrightGreenOnBlue + std::string(text) + kNormal;
}

// The closing, on standard output only.
inline std::string closing() {
  return std::string(kNormal) + "\n\n\t\t\tThanks for using MORVELIX..." +
         "\n\n\n\n   MORVELIX vers. 1.0E" + kClosingCredit + "\n\n";
}

}  // namespace morvelix::testing::expected

#endif  // MORVELIX_TESTS_EXPECTED_SCREEN_H_
