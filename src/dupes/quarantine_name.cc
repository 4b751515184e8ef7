/*
 * Builds the names that removed uploads carry in the quarantine and recognises them again. The two
 * functions must stay in step: a name built for an attempt from 1 up has to be accepted for the
 * same ID and file name, provided neither is empty.
 */
#include "dupes/quarantine_name.h"

namespace morvelix {

std::string quarantine_name(std::string_view removal_id, std::string_view file_name, int attempt) {
  std::string name(removal_id);
  if (attempt > 1) {
    name += '-';
    name += std::to_string(attempt);
  }
  name += '.';
  name += file_name;
  return name;
}

bool is_quarantine_name(std::string_view name, std::string_view removal_id,
                        std::string_view file_name) {
  // The size test keeps the ID and the file name from overlapping and the subtraction below from
  // wrapping.
  if (removal_id.empty() || file_name.empty() || !name.starts_with(removal_id) ||
      !name.ends_with(file_name) || name.size() < removal_id.size() + 1 + file_name.size()) {
    return false;
  }
  // For A1-12.X.ZIP with ID A1 and file X.ZIP this is "-12.".
  std::string_view between =
      name.substr(removal_id.size(), name.size() - removal_id.size() - file_name.size());
  if (between == ".") return true;
  // "-<attempt>.", the attempt a number from 2 without leading zeros.
  if (between.size() < 3 || between.front() != '-' || between.back() != '.') return false;
  const std::string_view attempt = between.substr(1, between.size() - 2);
  if (attempt.front() == '0') return false;
  for (char c : attempt) {
    if (c < '0' || c > '9') return false;
  }
  // The first attempt is written without a number, so "-1." is never built.
  return attempt != "1";
}

}  // namespace morvelix
