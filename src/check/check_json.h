// The check's report as one JSON document, for scripts and monitoring; its form is
// docs/morvelix-check.schema.json. Texts are the host's bytes, escaped as the journal's are.
#ifndef MORVELIX_CHECK_CHECK_JSON_H_
#define MORVELIX_CHECK_CHECK_JSON_H_

#include <ostream>
#include <string>

#include "check/check_facts.h"

namespace morvelix {

// The document for `facts` and the check's `messages`, on one line with its line end.
std::string check_json(const CheckFacts& facts, const CheckMessages& messages);

// The check of `setting` as one document on `out`; its errors and warnings also on
// `errors`, one line each, and its exit status, as check_host gives them.
int check_host_json(const CheckSetting& setting, std::ostream& out, std::ostream& errors);

}  // namespace morvelix

#endif  // MORVELIX_CHECK_CHECK_JSON_H_
