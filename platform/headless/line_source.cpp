#include "platform/headless/line_source.h"

#include <cerrno>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace platform::headless {

namespace {

class FileSource : public LineSource {
 public:
  explicit FileSource(std::deque<ScriptLine> lines) : lines_(std::move(lines)) {}

  LineState next(ScriptLine &line) override {
    if (lines_.empty())
      return LineState::Ended;
    line = std::move(lines_.front());
    lines_.pop_front();
    return LineState::Ready;
  }

 private:
  std::deque<ScriptLine> lines_;
};

// The reader thread may still be blocked in a read when the program ends,
// so the source it fills is never destroyed.
class StdinSource : public LineSource {
 public:
  explicit StdinSource(std::function<void()> wake) : wake_(std::move(wake)) {
    std::thread([this] { read_all(); }).detach();
  }

  LineState next(ScriptLine &line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lines_.empty()) {
      line = std::move(lines_.front());
      lines_.pop_front();
      return LineState::Ready;
    }
    return ended_ ? LineState::Ended : LineState::NotYet;
  }

 private:
  void read_all() {
    std::string text;
    for (int number = 1; std::getline(std::cin, text); ++number) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(ScriptLine{text, number});
      }
      wake_();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    wake_();
  }

  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<ScriptLine> lines_;
  bool ended_ = false;
};

// No script is this long; a device that never ends (/dev/zero) is.
constexpr size_t kMaxScriptBytes = 16u << 20;

// The whole file, or false with errno set when it cannot be read or is
// longer than any script.
bool read_bounded(std::ifstream &file, std::string &text) {
  char chunk[64 * 1024];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxScriptBytes) {
      errno = EFBIG;
      return false;
    }
  }
  if (file.bad()) {
    errno = EIO;
    return false;
  }
  return true;
}

}  // namespace

LineSource *open_file_source(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return nullptr;
  std::string text;
  if (!read_bounded(file, text))
    return nullptr;
  std::deque<ScriptLine> lines;
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(ScriptLine{text.substr(start, end - start), number});
    start = end + 1;
  }
  return new FileSource(std::move(lines));
}

LineSource *open_stdin_source(std::function<void()> wake) { return new StdinSource(std::move(wake)); }

}  // namespace platform::headless
