// EXPECT_DCHECK_DEATH(statement, regex): |statement| fails a debug check whose message
// matches |regex|. Where debug checks are off (an optimised build without
// ZV_DCHECK_ALWAYS_ON) the statement is compiled but not run, since it would carry on past
// the check it was written to fail.
#ifndef BASE_TESTING_DEATH_TEST_H_
#define BASE_TESTING_DEATH_TEST_H_

#include <gtest/gtest.h>

#include "base/logging.h"

#if DCHECK_IS_ON()
#define EXPECT_DCHECK_DEATH(statement, regex) EXPECT_DEATH(statement, regex)
#else
#define EXPECT_DCHECK_DEATH(statement, regex) \
  do {                                        \
    if (false) {                              \
      statement;                              \
    }                                         \
    static_cast<void>(regex);                 \
  } while (false)
#endif

#endif  // BASE_TESTING_DEATH_TEST_H_
