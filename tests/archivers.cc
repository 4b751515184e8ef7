/*
 * Runs real archivers as child processes to make test archives, and generates repeatable filler
 * bytes for their members.
 */
#include "archivers.h"

#include "program.h"

namespace morvelix::testing {

bool have_archivers() {
  for (const Archiver* archiver :
       {&kZipArchiver, &kArjArchiver, &kLhaArchiver, &kSevenZipArchiver}) {
    if (!have_program(archiver->program)) return false;
  }
  return true;
}

std::string pack(const Archiver& archiver, const std::filesystem::path& from,
                 const std::filesystem::path& archive, const std::vector<std::string>& members,
                 const std::vector<std::string>& options, int timeout_ms) {
  // The order is program, fixed arguments, options, archive, members, as in: 7z a -bd -y OPTIONS
  // ARCHIVE MEMBERS.
  std::vector<std::string> args = {archiver.program};
  args.insert(args.end(), archiver.before_archive.begin(), archiver.before_archive.end());
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(archive.string());
  args.insert(args.end(), members.begin(), members.end());
  // env finds the archiver on PATH; its messages join its output.
  ProgramResult result =
      ProgramRun(from, args, {}, {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"}, "/usr/bin/env")
          .finish(timeout_ms);
  // Status 0 alone is not enough: the archive must also exist.
  if (result.status == 0 && std::filesystem::exists(archive)) return "";
  return std::string(archiver.program) + " gave status " + std::to_string(result.status) + ": " +
         result.output;
}

std::string noise_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps modulo 2^32. The top byte is taken because the low bits repeat
    // after short periods; seed 0 gives 3Ch first.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

}  // namespace morvelix::testing
