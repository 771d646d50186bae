/*
 * Adds the test main from win_test.h and nothing else.
 */
#include "win_test.h"

CORVANE_MINI_TEST_MAIN
