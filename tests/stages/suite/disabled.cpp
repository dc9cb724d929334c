/*
 * One test that gtest skips unless disabled tests are asked for.
 */
#include <gtest/gtest.h>

TEST(Disabled, DISABLED_Waits) { SUCCEED(); }
