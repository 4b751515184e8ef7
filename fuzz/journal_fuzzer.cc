// Fuzzes the journal's reader, which morvelix-restore runs on a file anyone with access to
// the host directory may have edited: whatever the bytes, the journal is read without a
// crash and every removal it gives has an ID; and any bytes at all, written into a removal
// line as its listing line, come back from the reader exactly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dupes/journal_records.h"
#include "fuzz_support.h"
#include "platform/json_writer.h"

using morvelix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const morvelix::JournalRemoval& removal : morvelix::read_journal(input).removals) {
    check(!removal.record.id.empty(), "a removal without an ID");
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
  return 0;
}
