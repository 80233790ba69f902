/*
 * Checks that the module loads and how many kinds it registers.
 */
#include "support/harness.h"
TEST(Smoke, Loads) { EXPECT_EQ(norvane::test::module().kinds().size(), 2u); }
