// The one table of the journal's words: each enum finds its own row, the decision a
// decide() result is journalled with, and the documents that list the words (the check's
// schema, the manual page's table) holding exactly the table's.
#include "dupes/journal_words.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json_reader.h"

namespace morvelix {
namespace {

std::string source_file(const std::string& relative) {
  std::ostringstream bytes;
  bytes << std::ifstream(std::string(MORVELIX_SOURCE_DIR) + "/" + relative).rdbuf();
  return bytes.str();
}

std::set<std::string> words_of(WordKind kind) {
  std::set<std::string> words;
  for (const JournalWord& word : journal_words()) {
    if (word.kind == kind) words.emplace(word.word);
  }
  return words;
}

TEST(JournalWordsTest, EachEnumFindsItsOwnRow) {
  std::set<std::string_view> decisions;
  for (Decision decision : {Decision::kRemoved, Decision::kKept, Decision::kUnique,
                            Decision::kSkipped, Decision::kStop}) {
    decisions.insert(decision_name(decision));
  }
  std::set<std::string_view> reasons;
  for (int reason = 0; reason <= static_cast<int>(DecisionReason::kSameMembers); ++reason) {
    reasons.insert(reason_name(static_cast<DecisionReason>(reason)));
  }
  for (int reason = 0; reason <= static_cast<int>(EntryReason::kAreaListDenied); ++reason) {
    reasons.insert(reason_name(static_cast<EntryReason>(reason)));
  }
  // Every row is reached, by one enum value of its own kind.
  EXPECT_EQ(decisions.size() + reasons.size(), journal_words().size());
  for (const JournalWord& word : journal_words()) {
    SCOPED_TRACE(std::string(word.word));
    EXPECT_EQ((word.kind == WordKind::kDecision ? decisions : reasons).count(word.word), 1u);
    EXPECT_FALSE(word.meaning.empty());
    EXPECT_EQ(word.word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
  }
  // The words the journal has always written, and the readers (the restore, jq scripts)
  // rely on.
  EXPECT_EQ(decision_name(Decision::kRemoved), "removed");
  EXPECT_EQ(decision_name(Decision::kSkipped), "skipped");
  EXPECT_EQ(reason_name(DecisionReason::kSameMembers), "same-members");
  EXPECT_EQ(reason_name(EntryReason::kNotAnUpload), "not-an-upload");
  EXPECT_EQ(reason_name(EntryReason::kNotOnDisk), "not-on-disk");
}

struct JournalledCase {
  Verdict verdict;
  DecisionReason reason;
  const char* decision;
};

TEST(JournalWordsTest, EachDecisionIsJournalledByWhatItDoes) {
  const JournalledCase cases[] = {
      {Verdict::kRemove, DecisionReason::kSameBaseName, "removed"},
      {Verdict::kRemove, DecisionReason::kSameMembers, "removed"},
      {Verdict::kReport, DecisionReason::kSameContent, "kept"},
      {Verdict::kKeep, DecisionReason::kNoMatch, "unique"},
      {Verdict::kKeep, DecisionReason::kDifferentContent, "unique"},
      {Verdict::kKeep, DecisionReason::kExemptCaller, "skipped"},
      {Verdict::kKeep, DecisionReason::kKeptName, "skipped"},
      {Verdict::kKeep, DecisionReason::kUploadUnreadable, "skipped"},
      {Verdict::kKeep, DecisionReason::kReadFailure, "skipped"},
  };
  for (const JournalledCase& c : cases) {
    SCOPED_TRACE(std::string(reason_name(c.reason)));
    EXPECT_EQ(decision_name(journal_decision(UploadDecision{c.verdict, c.reason, std::nullopt})),
              c.decision);
  }
}

// The schema's enums of an upload's decision and reason are the table's words.
TEST(JournalWordsTest, TheChecksSchemaListsExactlyTheTablesWords) {
  const std::optional<JsonValue> schema =
      parse_json(source_file("docs/morvelix-check.schema.json"));
  ASSERT_TRUE(schema);
  const JsonValue* upload = schema->find("definitions")->find("upload")->find("properties");
  ASSERT_NE(upload, nullptr);
  auto enum_of = [&](std::string_view field) {
    std::set<std::string> words;
    for (const JsonValue& item : upload->find(field)->find("enum")->items) words.insert(item.text);
    return words;
  };
  EXPECT_EQ(enum_of("decision"), words_of(WordKind::kDecision));
  EXPECT_EQ(enum_of("reason"), words_of(WordKind::kReason));
}

// The manual page's one table gives each word with the table's meaning, and no other.
TEST(JournalWordsTest, TheManualPagesTableGivesEachWordAndItsMeaning) {
  const std::string page = source_file("man/morvelix.1.in");
  const std::size_t start = page.find("\n.SH DECISIONS AND REASONS\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t table = page.find("\n.TS\n", start);
  const std::size_t end = page.find("\n.TE\n", table);
  ASSERT_NE(end, std::string::npos);
  const std::string rows = page.substr(table, end + 1 - table);
  auto roff = [](std::string_view text) {
    std::string escaped;
    for (char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
  };
  std::size_t listed = 0;
  for (const JournalWord& word : journal_words()) {
    const std::string row = std::string(word.kind == WordKind::kDecision ? "decision" : "reason") +
                            "\t" + roff(word.word) + "\tT{\n" + roff(word.meaning) + "\nT}\n";
    EXPECT_NE(rows.find("\n" + row), std::string::npos) << row;
    ++listed;
  }
  std::size_t rows_in_page = 0;
  for (std::size_t at = 0; (at = rows.find("\tT{\n", at)) != std::string::npos; ++at) {
    ++rows_in_page;
  }
  EXPECT_EQ(rows_in_page, listed);
}

}  // namespace
}  // namespace morvelix
