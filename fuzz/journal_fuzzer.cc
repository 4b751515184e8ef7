// Fuzzes the journal's reader, which morvelix-restore runs on a file anyone with access to
// the host directory may have edited: whatever the bytes, the journal is read without a
// crash, every removal it gives has an ID and is among the removals of that ID, and shows
// as printable text once escaped; a name of the quarantine for any ID and file name is one
// of that ID's and name's; and any bytes at all, written into a removal
// line as its listing line, come back from the reader exactly. The kept uploads to try
// again each name a path, a size of 0 or more and a security that fits its word, and any
// bytes written into a kept line as its upload come back exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/text_rules.h"
#include "dupes/journal.h"
#include "dupes/journal_records.h"
#include "dupes/quarantine_name.h"
#include "fuzz_support.h"
#include "platform/json_writer.h"

using morvelix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const morvelix::JournalContents contents = morvelix::read_journal(input);
  for (const morvelix::JournalRemoval& removal : contents.removals) {
    check(!removal.record.id.empty(), "a removal without an ID");
    const auto same = morvelix::removals_of(contents, removal.record.id);
    check(std::find(same.begin(), same.end(), &removal) != same.end(),
          "a removal not among those of its ID");
    for (char c : morvelix::escape_unprintable(removal.record.upload)) {
      check(c >= ' ' && c <= '~', "an escaped upload path that is not printable");
    }
  }
  const std::size_t half = input.size() / 2;
  const std::string_view id = input.substr(0, half);
  const std::string_view name = input.substr(half);
  if (!id.empty() && !name.empty()) {
    check(morvelix::is_quarantine_name(morvelix::quarantine_name(id, name, 1), id, name) &&
              morvelix::is_quarantine_name(morvelix::quarantine_name(id, name, 12), id, name),
          "a quarantine name not recognised as the door's");
  }

  morvelix::JsonObject block;
  const std::string lines[] = {std::string(input)};
  block.number("line_number", 1).null("previous").texts("lines", lines).null("next");
  morvelix::JsonObject line;
  const morvelix::JsonObject blocks[] = {block};
  line.text("event", "removal").text("id", "r-1").text("upload", input).objects("blocks", blocks);
  const morvelix::JournalContents back = morvelix::read_journal(line.line());
  check(back.removals.size() == 1, "a removal line written is not read back");
  const morvelix::RemovalRecord& record = back.removals[0].record;
  check(record.upload == input, "the upload's bytes changed on the way");
  check(record.blocks.size() == 1 && record.blocks[0].lines.size() == 1 &&
            record.blocks[0].lines[0] == input,
        "the listing line's bytes changed on the way");
  for (const morvelix::KeptUpload& kept : morvelix::kept_uploads(input)) {
    check(!kept.upload.empty(), "a kept upload without a path");
    check(kept.then.size >= 0 && kept.then.security >= -32768 && kept.then.security <= 32767,
          "a kept upload's size or security out of range");
  }
  if (!input.empty()) {
    morvelix::JsonObject again;
    again.number("size", 1).number("security", 10);
    morvelix::JsonObject kept_line;
    kept_line.text("event", "upload")
        .text("run", "r")
        .text("upload", input)
        .text("decision", "kept")
        .object("try_again", again);
    const std::vector<morvelix::KeptUpload> kept = morvelix::kept_uploads(kept_line.line());
    check(kept.size() == 1 && kept[0].upload == input, "a kept line written is not read back");
  }
  return 0;
}
