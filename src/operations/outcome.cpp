/*
 * Builds outcomes with one-line reasons and merges two in a row, ordering endings by an explicit
 * rank because the enum's own order differs.
 */
#include "operations/outcome.hpp"

#include "operations/host.hpp"

namespace vantle::operations {

Outcome Outcome::failed(const std::string& text) {
  return {Ending::failed, one_line(text), {}};
}

Outcome Outcome::declined(const std::string& question) {
  return {Ending::declined, "a warning was answered No: " + one_line(question), question};
}

namespace {

int rank(Ending ending) {
  switch (ending) {
    case Ending::done:
      return 0;
    case Ending::declined:
      return 1;
    case Ending::failed:
      return 2;
    case Ending::interrupted:
      return 3;
  }
  return 2;
}

}  // namespace

Ending worse(Ending a, Ending b) {
  // On a tie, `a` is kept.
  return rank(b) > rank(a) ? b : a;
}

Outcome combined(const Outcome& first, const Outcome& then) {
  Outcome out;
  out.ending = worse(first.ending, then.ending);
  // Reason and ending may come from different outcomes: declined followed by failed ends failed,
  // with the declined one's reason.
  out.reason = first.reason.empty() ? then.reason : first.reason;
  out.question = first.question.empty() ? then.question : first.question;
  return out;
}

}  // namespace vantle::operations
