// The status screen: the box drawn with CP437 line characters and ANSI sequences on both
// channels, the fields of its work box, the error messages and the closing texts (local
// only). It owns every text the program shows and the fill text the rows are cut from.
#ifndef MORVELIX_TERMINAL_STATUS_SCREEN_H_
#define MORVELIX_TERMINAL_STATUS_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/console_service.h"
#include "terminal/fossil_link.h"

namespace morvelix {

inline constexpr std::size_t kFillLength = 75;

// How long the duplicate notice and the totals stay on the screen before the run goes on.
inline constexpr int kPauseSeconds = 5;

// The credit text on row 5 of the box (51 characters) and after "1.0E" on the closing
// version line (44 characters, the last two blanks).
extern const char kBoxCredit[];
extern const char kClosingCredit[];

// Which host file an error exit could not open.
enum class DeniedFile { kExitInfo, kConfig, kLog };

// The words of an error exit's message around the file it names: "Acces to NAME denied".
std::string access_denied_text(std::string_view name);

class StatusScreen {
 public:
  StatusScreen(Channels& channels, ConsoleService& console);

  // Clears both screens and draws the whole box: the run's first output.
  void draw_frame();
  // Sets the fill text to blanks for good, for the fields cleared during the scan.
  void blank_fill_text();
  // The label and at most 12 characters of `file_name` in row 12; control bytes as '?'.
  void show_upload_name(std::string_view file_name);
  // "File already existing on the BBS", blinking red, on row 13.
  void show_duplicate_notice();
  // Blanks the notice field.
  void clear_notice();
  // The totals row, each value right-aligned in 5 columns.
  void show_totals(std::int16_t today_kb, std::int16_t uploads, std::int16_t upload_kb);
  // Erases both screens.
  void clear_screens();
  // Resets the rendition on both channels.
  void reset_colours();
  // The closing texts, local only, the console service clearing the screen first.
  void show_closing();
  // The error exit's message for `file` (for the log, `log_path` names it), local only.
  void show_access_denied(DeniedFile file, std::string_view log_path = {});
  // Resets the rendition on the local channel only.
  void reset_local_colours();
  // "\nAcces to FILES.RA denied", local only.
  void show_area_list_denied();

  const std::string& fill_text() const { return fill_text_; }

 private:
  void set_fill(char c);

  Channels& channels_;
  ConsoleService& console_;
  std::string fill_text_;
};

}  // namespace morvelix

#endif  // MORVELIX_TERMINAL_STATUS_SCREEN_H_
