// Everything the console logged, as the operator script's waits see it: each
// wait looks for its text in what came after the previous wait's match, so a
// script of many transactions waits for each one's own end. Shared by the
// headless backend and the Windows test driver, which feeds it the journal.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/headless/script.h"

namespace platform::headless {

class LoggedText {
 public:
  // Any thread.
  void append(std::string_view text);
  // On a match, the text up to its end is done with.
  bool take_match(const std::string &wanted);
  // The last bytes logged, and how many bytes logged since the previous
  // match were let go unsearched.
  std::string tail(size_t &unsearched) const;
  void clear();

 private:
  void let_go(size_t bytes);
  void let_go_before(size_t end);

  mutable std::mutex mutex_;
  std::string text_;   // recent text: the unmatched part and a tail before it
  size_t cursor_ = 0;  // where the unmatched part starts
  size_t let_go_unmatched_ = 0;
};

// What a timed-out wait says: the text it waited for, why it gave up when
// that is not the time, and the log's end.
std::string wait_timeout_report(const Command &command, const LoggedText &logged, const std::string &why = "");

}  // namespace platform::headless
