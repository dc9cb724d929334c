/*
 * Two tests that always pass; defining BREAK_GUI stops the build instead.
 */
#include <gtest/gtest.h>

#ifdef BREAK_GUI
#error "this build of the GUI program fails"
#endif

TEST(Gui, Shows) { SUCCEED(); }
TEST(Gui, Clicks) { SUCCEED(); }
