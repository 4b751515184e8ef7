// RAR archives built byte by byte, since no Debian tool writes RAR: the RAR 1.5-4.x and the
// RAR 5 layouts, with stored members (their bytes as they are, which any RAR reader gives
// back), folders, links, a comment, and the flags that make an archive encrypted, split
// or one volume of several. Every header's CRC holds unless a test breaks it.
#ifndef MORVELIX_TESTS_RAR_BUILDER_H_
#define MORVELIX_TESTS_RAR_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace morvelix::testing {

struct RarEntry {
  enum class Kind { kFile, kFolder, kLink };
  std::string name;
  std::string data;  // stored as is; a link's target
  Kind kind = Kind::kFile;
  bool encrypted = false;  // needs a password (the bytes are stored as they are all the same)
  bool split = false;      // goes on in the next volume
  bool unix_host = false;  // a Unix mode in the attributes; else MS-DOS (RAR 4), Windows (RAR 5)
  // RAR 4: the unicode form after the OEM name; the 64-bit size fields.
  bool unicode = false;
  bool large = false;
  // RAR 5: no CRC-32 stored (a BLAKE2 hash in its place).
  bool no_crc = false;
  // A compressed member: `data` is then what the header calls its packed bytes, and these
  // the size and CRC-32 of the file they unpack to (a size of 0: `data` is stored).
  std::uint64_t unpacked_size = 0;
  std::uint32_t unpacked_crc = 0;
};

struct RarOptions {
  bool volume = false;             // the archive is one volume of several
  bool encrypted_headers = false;  // the headers after the main one need a password
  bool comment = false;            // a comment before the first member
  bool end = true;                 // the end-of-archive header
  // RAR 4: a comment inside the main header (whose CRC covers its fixed part only), an
  // authenticity block (whose CRC was never right) and a recovery record, as RAR 2 wrote.
  bool rar2_blocks = false;
};

// The RAR 1.5-4.x archive of `entries`.
std::string rar4_archive(const std::vector<RarEntry>& entries, const RarOptions& options = {});

// The RAR 5 archive of `entries`.
std::string rar5_archive(const std::vector<RarEntry>& entries, const RarOptions& options = {});

// RAR 5's variable-length integer: 7 bits a byte, low bits first, the high bit set on every
// byte but the last.
std::string rar5_vint(std::uint64_t value);

}  // namespace morvelix::testing

#endif  // MORVELIX_TESTS_RAR_BUILDER_H_
