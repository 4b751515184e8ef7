// The whole-run tests' host, built from defaults with chainable changes and written into a
// directory. By default the host holds EXITINFO.BBS (security 10, uploads 5, upload_kb
// 300, today_kb 40), CONFIG.RA (log C:\RA\RA.LOG, day headers), FILES.RA (the area
// C:\FILES), KESTRAN.DAT (Thu Jan 03 14:05:09 1991), a log with one upload C:\UP\GAME.ZIP
// since then, FILES/GAME.ARJ of 5000 bytes (4 KB), UP/GAME.ZIP and UP/files.bbs.
#ifndef MORVELIX_TESTS_HOST_BUILDER_H_
#define MORVELIX_TESTS_HOST_BUILDER_H_

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace morvelix::testing {

inline constexpr char kSampleListing[] = "GAME.ZIP  A game\r\nOTHER.ZIP  Other\r\n";
inline constexpr char kSampleListingAfter[] = "OTHER.ZIP  Other\r\n";
inline constexpr char kSampleLogHeader[] = "----------  Thu 03 Jan 91\r\n";
// A log entry line of the sample host's day, naming `path` as an upload.
std::string sample_upload_line(const std::string& path, const char* time = "14:20:31");

// One FILES.RA record: the area's DOS path and the security it asks of a caller.
struct HostArea {
  std::string path;
  std::int16_t security = 10;
};

class HostBuilder {
 public:
  HostBuilder();
  // A builder with no file at all, for trees that are not a host.
  static HostBuilder empty();

  // EXITINFO.BBS with these counters.
  HostBuilder& caller(std::int16_t security, std::int16_t uploads, std::int16_t upload_kb,
                      std::int16_t today_kb);
  // CONFIG.RA naming the log and its layout byte.
  HostBuilder& config(std::string_view log_path, std::uint8_t log_style);
  // FILES.RA with these records, in order.
  HostBuilder& areas(std::initializer_list<HostArea> areas);
  // RA/RA.LOG: the day's header, then `entries`.
  HostBuilder& log(std::string_view entries);
  // KESTRAN.DAT holding `line` ("Thu Jan 03 14:05:09 1991") as a run stores it.
  HostBuilder& stamp(std::string_view line);
  // Any file, by path relative to the host ('/' separated), in place of what was there.
  HostBuilder& file(const std::string& relative, std::string_view bytes);
  HostBuilder& without(const std::string& relative);

  // Writes every file under `root`, directories made as needed.
  void write(const std::filesystem::path& root) const;
  const std::map<std::string, std::string>& files() const { return files_; }

 private:
  struct Empty {};
  explicit HostBuilder(Empty) {}
  std::map<std::string, std::string> files_;
};

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_HOST_BUILDER_H_
