// Whether a path may be the program's journal. The journal is appended to and synced by
// every run, so a path that names anything but the program's own file is refused before
// the first line: something that is no regular file (a FIFO would hold the run, a device
// would take the lines), one of the host's files or a files.bbs (which the lines would
// spoil), a file in an upload directory or a file area (which the area search would find),
// and a file that does not begin with a journal line.
#ifndef MORVELIX_DUPES_JOURNAL_ACCEPTANCE_H_
#define MORVELIX_DUPES_JOURNAL_ACCEPTANCE_H_

#include <string>

#include "data/file_services.h"

namespace morvelix {

// What every journal line begins with.
inline constexpr char kJournalLineStart[] = "{\"event\":\"";

// Why the journal at the Linux path `path` is refused, as the rest of a sentence that
// begins with the path ("is a FIFO, not a regular file"), or "" when it may be written. A
// journal not there yet is refused only for where it would be made.
std::string journal_refusal_reason(FileServices& files, const std::string& path);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_JOURNAL_ACCEPTANCE_H_
