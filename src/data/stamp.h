// The last-run stamp: KESTRAN.DAT in the current directory holds the local time of the
// previous run as a 26-byte text ("Thu Jan 03 14:05:09 1991", newline, zero byte), stored
// in text mode as 27 bytes. Each run reads it and at once replaces it with its own time.
#ifndef MORVELIX_DATA_STAMP_H_
#define MORVELIX_DATA_STAMP_H_

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "data/file_services.h"

namespace morvelix {

inline constexpr char kStampFileName[] = "KESTRAN.DAT";
inline constexpr std::size_t kStampSize = 26;
inline constexpr std::size_t kStampTextLength = 24;  // the characters before the newline

// The stamp's English day names from Sunday and month names from January, whatever the
// locale; the host's log names its days and months alike.
inline constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
inline constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 24 characters, a newline and a zero byte; a stamp read from a short file has zeros after
// the bytes present.
using LastRunStamp = std::array<char, kStampSize>;

// The text of `stamp`: its bytes up to its newline or its first zero byte.
std::string stamp_text(const LastRunStamp& stamp);

// The stamp text of `time`, with English day and month names whatever the locale.
LastRunStamp format_stamp(const std::tm& time);

// The stamp held in the stamp file, which is only read: nothing when it cannot be opened.
std::optional<LastRunStamp> read_stamp(FileServices& files);

// The previous run's stamp (the current time `now` when there is no stamp file), having
// written `now` into the stamp file. A stamp file that cannot be written is left as it is.
LastRunStamp load_and_advance_stamp(FileServices& files, const std::tm& now);

// Puts `previous` back into the stamp file, for a run that stopped before it looked at the
// uploads: whether the stamp file holds it now.
bool put_back_stamp(FileServices& files, const LastRunStamp& previous);

}  // namespace morvelix

#endif  // MORVELIX_DATA_STAMP_H_
