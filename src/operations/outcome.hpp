// How a procedure ended, as it returns it: the command line's exit status and
// document are made from this alone; the window shows what the procedure
// showed and looks no further.
#pragma once

#include <string>

namespace vantle::operations {

enum class Ending {
  done,         ///< the procedure's work was done (a warning may have been answered Yes)
  failed,       ///< it could not do its work; `reason` says why
  declined,     ///< a warning was answered No; `question` holds it
  interrupted,  ///< a stop signal ended it
};

struct Outcome {
  Ending ending = Ending::done;
  /// Why it did not end done, as one line: the message the user was shown.
  std::string reason;
  /// The warning's question where one was asked (answered Yes or No).
  std::string question;

  static Outcome done() { return {}; }
  /// `text` as shown to the user; the reason is its one-line form.
  static Outcome failed(const std::string& text);
  static Outcome declined(const std::string& question);

  bool is_done() const { return ending == Ending::done; }
  bool operator==(const Outcome&) const = default;
};

/// Whichever of `a` and `b` is worse: interrupted, then failed, then declined.
Ending worse(Ending a, Ending b);

/// Two outcomes in a row as one: the worse ending, with the reason and the
/// question of the first that had one, as the user met them.
Outcome combined(const Outcome& first, const Outcome& then);

}  // namespace vantle::operations
