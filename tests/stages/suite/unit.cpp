#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {
// FIXTURE_FAIL names a test that fails this time.
bool fails(const char* name) {
    const char* chosen = std::getenv("FIXTURE_FAIL");
    return chosen != nullptr && std::string(chosen) == name;
}
}  // namespace

TEST(Unit, Adds) { EXPECT_FALSE(fails("Unit.Adds")); }
TEST(Unit, Compares) { EXPECT_FALSE(fails("Unit.Compares")); }
TEST(Unit, Joins) { EXPECT_FALSE(fails("Unit.Joins")); }
