// For the tests that compare a failure's text in a table of cases, or time
// the call that fails: the text itself. (A single expected failure is
// checked with gmock's Throws or ThrowsMessage.)
#pragma once

#include <string>
#include <utility>

namespace vantle::test {

/// The text of the `Error` that `action` throws, or "(no error)" when it
/// throws none; any other exception passes on to the test.
template <class Error, class Action>
std::string error_text(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace vantle::test
