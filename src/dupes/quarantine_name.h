// The names of files in the quarantine: a duplicate set aside there is named by its
// removal's ID and its own file name, "<ID>.<file_name>", or "<ID>-2.<file_name>" and so on
// when that name is taken. A name of any other form was not given by the door.
#ifndef MORVELIX_DUPES_QUARANTINE_NAME_H_
#define MORVELIX_DUPES_QUARANTINE_NAME_H_

#include <string>
#include <string_view>

namespace morvelix {

// The quarantine's name for the upload `file_name` of removal `removal_id` at `attempt`
// (from 1): "<ID>.<file_name>" at the first, "<ID>-<attempt>.<file_name>" after.
std::string quarantine_name(std::string_view removal_id, std::string_view file_name, int attempt);

// Whether `name` is quarantine_name() of `removal_id` and `file_name` at some attempt.
bool is_quarantine_name(std::string_view name, std::string_view removal_id,
                        std::string_view file_name);

}  // namespace morvelix

#endif  // MORVELIX_DUPES_QUARANTINE_NAME_H_
