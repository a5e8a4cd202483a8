// Outcomes in a row: the worse ending, with the first reason and question
// the user met.
#include "operations/outcome.hpp"

#include <gtest/gtest.h>

namespace vantle::operations {
namespace {

TEST(Outcome, InARowTheWorseEndingAndTheFirstReasonAndQuestion) {
  const Outcome yes{Ending::done, {}, "Bias out of range?"};
  const Outcome no = Outcome::declined("Gain out of range?");
  const Outcome failed = Outcome::failed("The motor did not move.\n\nCheck the load.");
  const Outcome stopped{Ending::interrupted, "stopped by SIGINT", {}};
  const struct {
    const char* what;
    Outcome first, then, both;
  } cases[] = {
      {"done, done", Outcome::done(), Outcome::done(), Outcome::done()},
      {"a Yes, then done", yes, Outcome::done(), yes},
      {"a Yes, then a No", yes, no, {Ending::declined, no.reason, yes.question}},
      {"a No, then a failure", no, failed, {Ending::failed, no.reason, no.question}},
      {"a failure, then a No", failed, no, {Ending::failed, failed.reason, no.question}},
      {"a failure, then a stop", failed, stopped, {Ending::interrupted, failed.reason, {}}},
      {"a stop, then done", stopped, Outcome::done(), stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(combined(c.first, c.then), c.both);
  }
  // A failure's reason is its message on one line; a No's names the question.
  EXPECT_EQ(failed.reason, "The motor did not move. Check the load.");
  EXPECT_EQ(no.reason, "a warning was answered No: Gain out of range?");
  EXPECT_EQ(no.question, "Gain out of range?");
}

}  // namespace
}  // namespace vantle::operations
