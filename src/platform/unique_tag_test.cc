#include "platform/unique_tag.h"

#include <gtest/gtest.h>

#include <set>

namespace morvelix {
namespace {

TEST(UniqueTagTest, EightHexDigitsNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string tag = unique_tag();
    ASSERT_EQ(tag.size(), 8u) << tag;
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos) << tag;
    seen.insert(tag);
  }
  // 64 draws of 32 bits: a repeat is one chance in about two million.
  EXPECT_GE(seen.size(), 63u);
}

}  // namespace
}  // namespace morvelix
