#include "run/arguments.h"

#include <gtest/gtest.h>

namespace morvelix {
namespace {

struct ArgumentCase {
  std::vector<std::string> args;  // element 0 is the program's path
  std::int32_t speed;
  std::uint16_t port;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.args) << " gives speed " << c.speed << ", port " << c.port;
}

class ParseArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ParseArguments, GivesSpeedAndPort) {
  const ArgumentCase& c = GetParam();
  RunOptions options = parse_arguments(c.args);
  EXPECT_EQ(options.speed, c.speed);
  EXPECT_EQ(options.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArguments,
    ::testing::Values(
        ArgumentCase{{"morvelix"}, 0, 0}, ArgumentCase{{"morvelix", "b300", "p2"}, 300, 1},
        ArgumentCase{{"morvelix", "B"}, 0, 0}, ArgumentCase{{"morvelix", "B0"}, 0, 0},
        ArgumentCase{{"morvelix", "Bfast"}, 0, 0}, ArgumentCase{{"morvelix", "B-300"}, -300, 0},
        ArgumentCase{{"morvelix", "B+300"}, 300, 0},
        ArgumentCase{{"morvelix", "B \t300baud"}, 300, 0},
        ArgumentCase{{"morvelix", "B300", "B0"}, 0, 0}, ArgumentCase{{"morvelix", "P1"}, 0, 0},
        ArgumentCase{{"morvelix", "P0"}, 0, 0xFFFF}, ArgumentCase{{"morvelix", "P"}, 0, 0xFFFF},
        ArgumentCase{{"morvelix", "P65537"}, 0, 0}, ArgumentCase{{"morvelix", "P-1"}, 0, 0xFFFE},
        ArgumentCase{{"morvelix", "/B300", "-P2"}, 0, 0},
        ArgumentCase{{"morvelix", "B", "300"}, 0, 0}, ArgumentCase{{"morvelix", ""}, 0, 0},
        // The rates callers use today open the link.
        ArgumentCase{{"morvelix", "B38400"}, 38400, 0},
        ArgumentCase{{"morvelix", "B115200"}, 115200, 0},
        ArgumentCase{{"morvelix", "B99999999999999999999"}, 2147483647, 0},
        ArgumentCase{{"morvelix", "B-99999999999999999999"}, -2147483647 - 1, 0},
        // The program's own path is not an argument, whatever its first letter.
        ArgumentCase{{"bin/morvelix"}, 0, 0}, ArgumentCase{{"prog/morvelix"}, 0, 0},
        ArgumentCase{{"B9600"}, 0, 0}, ArgumentCase{{"prog/morvelix", "B2400", "P3"}, 2400, 2}));

}  // namespace
}  // namespace morvelix
