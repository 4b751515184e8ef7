// The status box and every text of the program. The box's rows are cut from the fill text,
// 75 characters always alike, set to the line or blank character a row needs before it is
// shown; the whole box is drawn bright white on blue.
#include "terminal/status_screen.h"

namespace morvelix {

const char kBoxCredit[] = "Checks each new upload against every file area here";
const char kClosingCredit[] = " - keeps the file areas free of duplicates  ";

// The credit row has 12 fill characters on each side, and 12 + 51 + 12 gives the 75 of the box's
// inside. The sizeof includes the terminating null, hence the minus one.
static_assert(sizeof kBoxCredit - 1 == 51);
static_assert(sizeof kClosingCredit - 1 == 44);

namespace {

constexpr char kSingleLine = '\xc4';  // ─
constexpr char kDoubleLine = '\xcd';  // ═
constexpr char kBlank = ' ';
constexpr std::uint8_t kClosingAttribute = 0x1F;  // bright white on blue
constexpr char kAccessDeniedBefore[] = "Acces to ";
constexpr char kAccessDeniedAfter[] = " denied";
constexpr char kDeniedAt[] = "\x1b[12;18H";
constexpr char kDeniedEnd[] = "\n\n\n";

// The three texts one after the other.
std::string joined(std::string_view first, std::string_view second, std::string_view third) {
  std::string text(first);
  text += second;
  text += third;
  return text;
}

// The name as it may be shown: control bytes would act on both terminals.
std::string controls_as_question_marks(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    // Where char is signed, bytes from 80h up are negative and would pass the test for being below
    // 20h. The cast keeps CP437 letters and line characters from turning into question marks.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace

std::string access_denied_text(std::string_view name) {
  return joined(kAccessDeniedBefore, name, kAccessDeniedAfter);
}

// The fill starts as single lines because draw_frame uses it for the top edge before any set_fill.
StatusScreen::StatusScreen(Channels& channels, ConsoleService& console)
    : channels_(channels), console_(console), fill_text_(kFillLength, kSingleLine) {}

// Changing the string can invalidate earlier c_str pointers, so draw_frame fetches the pointer
// again after each call.
void StatusScreen::set_fill(char c) { fill_text_.assign(kFillLength, c); }

// Expects the fill to hold single lines on entry and leaves it holding double lines. The colours
// set in the first row stay in force for the later ones. Each row is 75 characters between two
// edges, from column 2 to column 78.
void StatusScreen::draw_frame() {
  const char* fill = fill_text_.c_str();
  show_text(channels_, "\x1b[2J\x1b[2;2H\x1b[1;37;44m\xda%s\xbf", fill);
  set_fill(kBlank);
  fill = fill_text_.c_str();
  // The precision cuts the margins from the fill: 13 + 49 + 13 is 75. A changed title needs new
  // margins, or the right edge moves out of line.
  show_text(channels_,
            "\x1b[3;2H\xb3%.13s\xfe ZANDERLINKER \xfe  Duplicate File Upload Checking %.13s\xb3",
            fill, fill);
  show_text(channels_, "\x1b[4;2H\xb3%.32sVersion 1.0%.32s\xb3", fill, fill);
  show_text(channels_, "\x1b[5;2H\xb3%.12s%s%.12s\xb3", fill, kBoxCredit, fill);
  set_fill(kSingleLine);
  fill = fill_text_.c_str();
  show_text(channels_, "\x1b[6;2H\xc0%s\xd9", fill);
  set_fill(kDoubleLine);
  fill = fill_text_.c_str();
  show_text(channels_, "\x1b[11;2H\xc9%s\xbb", fill);
  set_fill(kBlank);
  fill = fill_text_.c_str();
  show_text(channels_, "\x1b[12;2H\xba%s\xba", fill);
  show_text(channels_, "\x1b[13;2H\xba%s\xba", fill);
  set_fill(kDoubleLine);
  fill = fill_text_.c_str();
  show_text(channels_, "\x1b[14;2H\xc8%s\xbc", fill);
}

// Must run after draw_frame and before show_upload_name or clear_notice, which erase with the fill
// and would otherwise paint double lines.
void StatusScreen::blank_fill_text() { set_fill(kBlank); }

// The first pass blanks the 12 name cells, so a short name leaves no tail of a longer one before
// it. A null byte in the name becomes a question mark too, so it cannot end the C string early.
void StatusScreen::show_upload_name(std::string_view file_name) {
  show_text(channels_, "\x1b[12;22H\x1b[1;37;44m Uploaded File : %.12s", fill_text_.c_str());
  show_text(channels_, "\x1b[12;22H Uploaded File : %.12s",
            controls_as_question_marks(file_name).c_str());
}

void StatusScreen::show_duplicate_notice() {
  show_text(channels_, "\x1b[13;24H\x1b[5;31;44mFile already existing on the BBS\x1b[0m");
}

// The 40 blanks from column 24 cover the 32 characters of the duplicate notice.
void StatusScreen::clear_notice() {
  show_text(channels_, "\x1b[13;24H\x1b[1;37;44m%.40s", fill_text_.c_str());
}

// Shares row 13 with the notice. With figures of up to five characters the line runs from column 5
// to column 65 and so overwrites the whole notice.
void StatusScreen::show_totals(std::int16_t today_kb, std::int16_t uploads,
                               std::int16_t upload_kb) {
  show_text(channels_,
            "\x1b[13;5H\x1b[1;32;44mToday Xfer %5dKB - # Upload: %5d - Kbytes Uploaded: %5d\x1b[0m",
            today_kb, uploads, upload_kb);
}

void StatusScreen::clear_screens() { show_text(channels_, "\x1b[2J"); }

void StatusScreen::reset_colours() { show_text(channels_, "\x1b[0m"); }

// Writes to the local side only. The console calls bypass the local channel, which may hold text
// in its buffer, so each flush before them keeps the output in order.
void StatusScreen::show_closing() {
  channels_.local.write("\x1b[0m");
  channels_.local.flush();
  console_.clear_console();
  channels_.local.write("\n\n\t\t\tThanks for using MORVELIX...");
  channels_.local.write("\n\n\n\n   MORVELIX vers. 1.0E");
  channels_.local.write(kClosingCredit);
  channels_.local.flush();
  console_.set_console_attribute(kClosingAttribute);
  console_.write_console("\xc4\xc4\xc5\xc4\xc4");
  channels_.local.write("\n\n");
  channels_.local.flush();
}

// The text goes to the local channel alone, so the caller is not told.
void StatusScreen::show_access_denied(DeniedFile file, std::string_view log_path) {
  switch (file) {
    case DeniedFile::kExitInfo:
      channels_.local.write(joined(kDeniedAt, access_denied_text("EXITINFO.BBS"), kDeniedEnd));
      break;
    case DeniedFile::kConfig:
      channels_.local.write(joined(kDeniedAt, access_denied_text("CONFIG.RA"), kDeniedEnd));
      break;
    case DeniedFile::kLog:
      // The log's name goes out as a write of its own, between the words around it.
      channels_.local.write(joined(kDeniedAt, "\t", kAccessDeniedBefore));
      channels_.local.write(log_path);
      channels_.local.write(joined(kAccessDeniedAfter, kDeniedEnd, ""));
      break;
  }
}

// Unlike reset_colours, this makes no driver request even while the link is active.
void StatusScreen::reset_local_colours() { channels_.local.write("\x1b[0m"); }

void StatusScreen::show_area_list_denied() {
  channels_.local.write(joined("\n", access_denied_text("FILES.RA"), ""));
}

}  // namespace morvelix
