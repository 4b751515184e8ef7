// Builds the bytes of the host's files as the host lays them out: EXITINFO.BBS, CONFIG.RA,
// FILES.RA records and KESTRAN.DAT. Used by the sample-host generator and by the tests;
// the program itself never creates these files.
#ifndef MORVELIX_SAMPLE_HOST_FILES_WRITER_H_
#define MORVELIX_SAMPLE_HOST_FILES_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/host_records.h"
#include "data/record_io.h"
#include "data/stamp.h"

namespace morvelix {

inline constexpr std::size_t kExitInfoSize = 1024;
inline constexpr std::size_t kConfigSize = 2048;
// An EXITINFO.BBS of `size` bytes holding the four counters; every other byte holds a
// repeating pattern, so that a change to any of them shows.
std::string exitinfo_bytes(std::int16_t security, std::int16_t uploads, std::int16_t upload_kb,
                           std::int16_t today_kb, std::size_t size = kExitInfoSize);

// A CONFIG.RA holding the log's path and its layout byte, zeros elsewhere.
std::string config_bytes(std::string_view log_path, std::uint8_t log_style);

// One FILES.RA record for an area, zeros elsewhere.
std::string area_record_bytes(std::string_view area_path, std::int16_t area_security);

// KESTRAN.DAT as a run stores `stamp`: in text mode, the newline as CR LF.
std::string stamp_file_bytes(const LastRunStamp& stamp);

}  // namespace morvelix

#endif  // MORVELIX_SAMPLE_HOST_FILES_WRITER_H_
