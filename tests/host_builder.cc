/*
 * Each setter turns its arguments into the bytes of one host file and hands them to file(), which
 * keeps them in a map keyed by relative path. Later calls therefore override earlier ones, the
 * constructor's defaults included. Nothing reaches the disk until write(), which leaves the
 * builder unchanged and can be repeated for other roots.
 */
#include "host_builder.h"

#include <cstdlib>
#include <fstream>

#include "sample/host_files_writer.h"

namespace morvelix::testing {

std::string sample_upload_line(const std::string& path, const char* time) {
  return std::string("> ") + time + " Caller Upload [0] " + path + "\r\n";
}

HostBuilder::HostBuilder() {
  caller(10, 5, 300, 40);
  config("C:\\RA\\RA.LOG", 1);
  areas({{"C:\\FILES", 10}});
  stamp("Thu Jan 03 14:05:09 1991");
  // The default time 14:20:31 falls after the stamp's 14:05:09 on the same day, so this upload
  // counts as new.
  log(sample_upload_line("C:\\UP\\GAME.ZIP"));
  file("FILES/GAME.ARJ", std::string(5000, 'g'));
  file("UP/GAME.ZIP", "upload");
  file("UP/files.bbs", kSampleListing);
}

HostBuilder HostBuilder::empty() { return HostBuilder(Empty{}); }

HostBuilder& HostBuilder::caller(std::int16_t security, std::int16_t uploads,
                                 std::int16_t upload_kb, std::int16_t today_kb) {
  return file("EXITINFO.BBS", exitinfo_bytes(security, uploads, upload_kb, today_kb));
}

HostBuilder& HostBuilder::config(std::string_view log_path, std::uint8_t log_style) {
  return file("CONFIG.RA", config_bytes(log_path, log_style));
}

HostBuilder& HostBuilder::areas(std::initializer_list<HostArea> areas) {
  std::string records;
  for (const HostArea& area : areas) records += area_record_bytes(area.path, area.security);
  return file("FILES.RA", records);
}

HostBuilder& HostBuilder::log(std::string_view entries) {
  return file("RA/RA.LOG", std::string(kSampleLogHeader) + std::string(entries));
}

HostBuilder& HostBuilder::stamp(std::string_view line) {
  // The NUL is added as a char because a literal appended to a string ends at its first NUL.
  return file("KESTRAN.DAT", std::string(line) + "\r\n" + '\0');
}

HostBuilder& HostBuilder::file(const std::string& relative, std::string_view bytes) {
  files_[relative] = std::string(bytes);
  return *this;
}

HostBuilder& HostBuilder::without(const std::string& relative) {
  files_.erase(relative);
  return *this;
}

// Files already under `root` but not in the map stay there.
void HostBuilder::write(const std::filesystem::path& root) const {
  for (const auto& [relative, bytes] : files_) {
    const std::filesystem::path path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write also shows here, since flush() leaves the stream's earlier error
    // state set.
    if (!out.flush()) std::abort();
  }
}

}  // namespace morvelix::testing
