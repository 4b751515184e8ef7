/*
 * Checks command-line parsing against tables of literal argument lists. Each row of the first
 * table runs as its own parameterized test and compares both fields parse_arguments returns, so a
 * row that sets one also pins the other. The second table is looped over in a single test of
 * last_port_element, with the element's text in the failure message to tell its rows apart.
 */
#include "run/arguments.h"

#include <gtest/gtest.h>

namespace morvelix {
namespace {

struct ArgumentCase {
  std::vector<std::string> args;  // element 0 is the program's path
  std::int32_t speed;
  std::uint16_t port;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentCase; without it a failing row prints as raw bytes.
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

// Expected ports are 0-based and wrap at 16 bits: P-1 becomes 65535, less 1 is 65534, or 0xFFFE.
// The lowest speed is spelled -2147483647 - 1 because 2147483648 does not fit an int.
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

// The check names a port element whose COM number is not the one written.
TEST(LastPortElement, SaysWhetherTheComNumberIsTheOneWritten) {
  // P65536 wraps to 0, then to port 65535, which is COM65536 again and so true; P131073 wraps to
  // 1, giving COM1, so false.
  const std::pair<const char*, bool> cases[] = {
      {"P1", true},      {"p2", true},   {"P65536", true}, {"P007", true},     {"P 3", true},
      {"P+4", true},     {"P0", false},  {"P-1", false},   {"Px", false},      {"P", false},
      {"P65537", false}, {"P00", false}, {"P-0", false},   {"P131073", false},
  };
  for (const auto& [element, as_written] : cases) {
    std::optional<PortElement> port = last_port_element({"morvelix", "B2400", element});
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(port) << element;
    EXPECT_EQ(port->written, element);
    EXPECT_EQ(port->as_written, as_written) << element;
  }
  EXPECT_EQ(last_port_element({"morvelix", "B2400"}), std::nullopt);
  EXPECT_EQ(last_port_element({"P0"}), std::nullopt);  // the program's own path
  // The false result of the earlier P0 must not carry over to P2.
  EXPECT_EQ(last_port_element({"morvelix", "P0", "P2"})->as_written, true);
}

}  // namespace
}  // namespace morvelix
