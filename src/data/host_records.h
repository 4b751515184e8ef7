// The host's records the program depends on: the caller's counters in EXITINFO.BBS (read,
// and three of them written back in place when duplicates were handled) and the log's path
// and layout in CONFIG.RA. Both in the current directory; neither is ever created.
#ifndef MORVELIX_DATA_HOST_RECORDS_H_
#define MORVELIX_DATA_HOST_RECORDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "data/file_services.h"

namespace morvelix {

inline constexpr char kExitInfoName[] = "EXITINFO.BBS";
inline constexpr char kConfigName[] = "CONFIG.RA";

inline constexpr std::int64_t kSecurityOffset = 373;
inline constexpr std::int64_t kUploadsOffset = 377;
inline constexpr std::int64_t kUploadKbOffset = 381;
inline constexpr std::int64_t kTodayKbOffset = 385;
// Where the last counter of EXITINFO.BBS ends: the record must hold this many bytes.
inline constexpr std::size_t kCountersEnd = kTodayKbOffset + 2;
inline constexpr std::int64_t kLogPathOffset = 1410;
inline constexpr std::size_t kLogPathFieldSize = 60;
inline constexpr std::int64_t kLogStyleOffset = 1547;
// The layout byte of a day-header log.
inline constexpr std::uint8_t kDayHeaderLogStyle = 1;

// The caller's security level and transfer counters: signed 16-bit words whose arithmetic
// wraps.
struct UserCounters {
  std::int16_t security = 0;
  std::int16_t uploads = 0;
  std::int16_t upload_kb = 0;
  std::int16_t today_kb = 0;
};

enum class LogStyle {
  kDayHeader,  // layout byte 1: a header line opens each day
  kDatedLine,  // any other value: every entry carries its day
};

struct HostSettings {
  std::string log_path;  // as the host stores it
  LogStyle log_style = LogStyle::kDatedLine;
};

// The counters of an open EXITINFO.BBS, read in one block of its first kCountersEnd bytes:
// nothing when the seek or the read fails or the file is shorter.
std::optional<UserCounters> read_counters(Stream& exitinfo);

// Opens EXITINFO.BBS for update and reads the counters, leaving `exitinfo` open: nothing
// (and `exitinfo` closed) when the file cannot be opened or holds no whole counters; then
// `error`, when given, is set to the errno of the call that failed (0 for a short record).
std::optional<UserCounters> read_user_counters(FileServices& files,
                                               std::unique_ptr<Stream>& exitinfo,
                                               int* error = nullptr);

// Reads the log's path and layout from CONFIG.RA and closes it: nothing when it cannot be
// opened or a read of it fails.
std::optional<HostSettings> read_host_settings(FileServices& files);

// A found file's size in the counters' kilobytes, K: the low 16 bits of the size in whole
// kilobytes, the size taken as the host's find-first reports it (a signed 32-bit number,
// the low 32 bits of a larger size).
std::int16_t counted_kilobytes(std::int64_t size);

// Takes a removed upload of `size` bytes out of the counters, K being its size in whole
// kilobytes (not cut to 16 bits): one upload less and K less uploaded, neither lowered
// below 0 (a value already below 0 is left as it is), and K more today, held at 32767.
void take_out_removed_upload(UserCounters& counters, std::int64_t size);

// Writes today_kb, upload_kb and uploads, in that order, into the open EXITINFO.BBS and
// flushes them to disk: false when a word may not have reached it (each word then holds
// its old value or its new one).
bool write_back_counters(Stream& exitinfo, const UserCounters& counters);

}  // namespace morvelix

#endif  // MORVELIX_DATA_HOST_RECORDS_H_
