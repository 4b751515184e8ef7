// The check's judgement of its facts: the errors (a host file the next run could not open
// or read, a setting that makes it remove nothing) and the warnings (something the run would go
// past without doing it), made in one place for the text report and the JSON report alike, and the
// words they share with the text report.
#ifndef MORVELIX_CHECK_CHECK_MESSAGES_H_
#define MORVELIX_CHECK_CHECK_MESSAGES_H_

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check.h"
#include "check/check_facts.h"

namespace morvelix {

// The errors and warnings of `facts`, in the order the text report meets them.
CheckMessages check_messages(const CheckFacts& facts);

// The check's exit status for `messages`: kCheckRunWouldStop when there is an error, else
// kCheckWarnings when there is a warning, else kCheckAllGood.
int check_status(const CheckMessages& messages);

// Writes each error and then each warning to `errors`, a line each, with the program's
// prefix.
void write_messages(const CheckMessages& messages, std::ostream& errors);

// The warnings of the caller link, in the order check_messages gives them.
std::vector<std::string> link_warnings(const LinkFacts& link);

// Where `dos_path` lies, as the report shows it: the Linux path, or why it is found nowhere.
std::string on_disk_text(const Resolution& resolution, std::string_view dos_path);

// " is missing" or " cannot be opened for reading", for a host file that cannot be read.
std::string_view trouble_text(HostFileTrouble trouble);

// The decision and the reason the next run's journal would give `upload`, in the words of
// dupes/journal_words.h: the run's own reasons for an entry it passes over, else those of
// its decision; "stop" when the run would stop before it.
std::pair<std::string_view, std::string_view> journal_words_of(const UploadFacts& upload);

// "COM<n>" for the 0-based `port`.
std::string com_name(std::uint16_t port);

// Why the port of `link` does not open.
std::string why_port_fails(const LinkFacts& link);

}  // namespace morvelix

#endif  // MORVELIX_CHECK_CHECK_MESSAGES_H_
