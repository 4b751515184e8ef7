// The member rule the two RAR layouts share, and their reads.
#include "archive/rar_member.h"

#include <sys/stat.h>

#include <algorithm>

namespace morvelix {

// The first check that matches decides the stop, so a member both encrypted and split ends as
// kEncrypted. Folders and links return before the checks, so an encrypted folder does not end the
// listing.
bool take_rar_entry(ArchiveSource& source, const RarFileFacts& facts,
                    std::vector<ArchiveMember>& members) {
  if (!facts.regular_file) return true;
  // Copied because `facts.name` may view a header buffer that the caller reuses; the cut bounds
  // the messages below too.
  std::string name(facts.name.substr(0, std::min(facts.name.size(), kMaxMemberName)));
  if (facts.encrypted) {
    source.set_stop(ArchiveVerdict::kEncrypted, "the RAR member " + name + " needs a password");
    return false;
  }
  if (facts.split) {
    return rar_damaged(source, "has a member " + name + " split across volumes");
  }
  if (!facts.crc32) {
    return rar_damaged(source, "has a member " + name + " with no CRC-32 (a BLAKE2 hash only)");
  }
  if (!facts.size_known) {
    return rar_damaged(source, "has a member " + name + " whose size it does not record");
  }
  if (!source.room_for_member(members.size())) return false;
  members.push_back({std::move(name), facts.size, *facts.crc32});
  return true;
}

// The whole type field is compared, since a link's 0120000 also contains S_IFREG's bit 0100000:
// 0100644 passes, 0120777 does not.
bool is_regular_file_mode(std::uint64_t mode) { return (mode & S_IFMT) == S_IFREG; }

bool rar_damaged(ArchiveSource& source, std::string_view why) {
  source.set_stop(ArchiveVerdict::kDamaged, "the RAR archive " + std::string(why));
  return false;
}

bool rar_broken_header(ArchiveSource& source, std::uint64_t offset) {
  return rar_damaged(source, "has a broken header at byte " + std::to_string(offset));
}

}  // namespace morvelix
