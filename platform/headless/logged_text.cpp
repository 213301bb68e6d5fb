#include "platform/headless/logged_text.h"

#include <algorithm>

#include "platform/dialogs/text_utils.h"

namespace platform::headless {

namespace {

constexpr size_t kLogTailBytes = 1500;  // shown when a wait times out
// What a wait may look back on when no wait matched for long: about 180
// transactions' worth. Beyond it the oldest text is let go, so a session
// that never waits does not grow.
constexpr size_t kUnmatchedLimit = 256 * 1024;

}  // namespace

void LoggedText::append(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text_.size() + text.size() > kUnmatchedLimit)
    let_go(text_.size() + text.size() - kUnmatchedLimit / 2);
  text_.append(text);
}

bool LoggedText::take_match(const std::string &wanted) {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t found = text_.find(wanted, cursor_);
  if (found == std::string::npos)
    return false;
  cursor_ = found + wanted.size();
  let_go_before(cursor_ > kLogTailBytes ? cursor_ - kLogTailBytes : 0);
  let_go_unmatched_ = 0;
  return true;
}

std::string LoggedText::tail(size_t &unsearched) const {
  std::lock_guard<std::mutex> lock(mutex_);
  unsearched = let_go_unmatched_;
  size_t start = text_.size() > kLogTailBytes ? text_.size() - kLogTailBytes : 0;
  return text_.substr(start);
}

void LoggedText::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.clear();
  cursor_ = 0;
  let_go_unmatched_ = 0;
}

// Drops the oldest bytes (lock held), counting unsearched ones.
void LoggedText::let_go(size_t bytes) {
  bytes = std::min(bytes, text_.size());
  if (bytes > cursor_)
    let_go_unmatched_ += bytes - cursor_;
  let_go_before(bytes);
}

void LoggedText::let_go_before(size_t end) {
  text_.erase(0, end);
  cursor_ = cursor_ > end ? cursor_ - end : 0;
}

std::string wait_timeout_report(const Command &command, const LoggedText &logged, const std::string &why) {
  size_t unsearched = 0;
  std::string tail = logged.tail(unsearched);
  // Cut on a character, from the front.
  while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80)
    tail.erase(0, 1);
  std::string report = "timed out waiting for \"" + command.spelled + "\"";
  if (unsearched > 0)
    report += " (" + std::to_string(unsearched) + " bytes logged earlier were let go unsearched)";
  if (!why.empty())
    report += " (" + why + ")";
  return report + "; the log ends with:\n" + dialogs::plain_newlines(tail);
}

}  // namespace platform::headless
