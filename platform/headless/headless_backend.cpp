// The headless backend: dialogs without windows, driven by an operator
// script. Script commands run on the UI thread between rounds of posted
// work; a command that opens a modal dialog nests, and the nested loop goes
// on with the script, so the script always acts on the dialog on top.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <map>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"
#include "platform/dialogs/dialog_model.h"
#include "platform/dialogs/run_options.h"
#include "platform/dialogs/text_utils.h"
#include "platform/headless/line_source.h"
#include "platform/headless/logged_text.h"
#include "platform/headless/script.h"
#include "platform/process.h"
#include "platform/ui_thread.h"

namespace platform::headless {

namespace {

using Clock = std::chrono::steady_clock;
using dialogs::Control;
using dialogs::Dialog;

constexpr int kShowNormal = 1;          // SW_SHOWNORMAL
constexpr auto kIdlePoll = std::chrono::milliseconds(50);
constexpr auto kCloseGrace = std::chrono::seconds(5);  // for a dialog to end after IDCANCEL
constexpr int kExitBadLine = 2;
constexpr int kExitWaitTimeout = 3;

// Wakes the UI thread's idle waits when work is posted or a line arrives.
class Waker {
 public:
  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    poked_ = true;
    changed_.notify_all();
  }

  void wait_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return poked_; });
    poked_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool poked_ = false;
};

// Standard error carries every logged message and the message boxes, which
// may come from any thread; lines are kept whole.
class ErrorStream {
 public:
  void log_text(std::string_view chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (char c : chunk) {
      // A CR LF split over two updates still makes one newline.
      bool joins_cr = c == '\n' && pending_cr_;
      pending_cr_ = c == '\r';
      // A note line already ended the line the log's next line starts.
      bool after_note = note_ended_line_ && (c == '\r' || c == '\n');
      note_ended_line_ = false;
      if (!joins_cr && !after_note)
        out += c == '\r' ? '\n' : c;
    }
    write(out);
  }

  void line(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!at_line_start_)
      write("\n");
    write(text);
    note_ended_line_ = true;
  }

  void end_line() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!at_line_start_)
      write("\n");
  }

 private:
  void write(const std::string &text) {
    if (text.empty())
      return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    at_line_start_ = text.back() == '\n';
  }

  std::mutex mutex_;
  bool pending_cr_ = false;
  bool at_line_start_ = true;
  bool note_ended_line_ = false;
};

class Script {
 public:
  Script(ErrorStream &errors, LineSource *source, std::deque<Command> commands)
      : errors_(errors), source_(source), commands_(std::move(commands)) {}

  bool over() const { return exit_code_ != 0 || over_; }
  int exit_code() const { return exit_code_; }
  bool has_unrun_commands() const { return !commands_.empty(); }
  const Command &next_unrun() const { return commands_.front(); }

  // The next command, or nothing when none is there yet or the script is over.
  std::optional<Command> next() {
    while (commands_.empty() && !over()) {
      ScriptLine line;
      LineState state = source_->next(line);
      if (state == LineState::NotYet)
        return std::nullopt;
      if (state == LineState::Ended) {
        over_ = true;
        break;
      }
      ParsedLine parsed = parse_script_line(line.text, line.number);
      if (parsed.error)
        fail(line.number, *parsed.error, kExitBadLine);
      commands_.insert(commands_.end(), parsed.commands.begin(), parsed.commands.end());
    }
    if (commands_.empty() || over())
      return std::nullopt;
    Command command = commands_.front();
    commands_.pop_front();
    return command;
  }

  // Stops the script; the dialogs are then closed as at its end.
  void fail(int line, const std::string &message, int exit_code) {
    errors_.line("script line " + std::to_string(line) + ": " + message + "\n");
    if (exit_code_ == 0) {
      exit_code_ = exit_code;
      platform::note_exit_status(exit_code);
    }
    commands_.clear();
  }

  // The program is being closed (a signal): what the script still holds is
  // not run and is no fault of the script.
  void stop_for_close() {
    over_ = true;
    commands_.clear();
  }

 private:
  ErrorStream &errors_;
  LineSource *source_;
  std::deque<Command> commands_;
  bool over_ = false;
  int exit_code_ = 0;
};

std::string caption_of(const Dialog &dialog) { return dialog.tpl->caption ? dialog.tpl->caption : ""; }

class HeadlessBackend : public dialogs::Backend {
 public:
  HeadlessBackend(Script &script, ErrorStream &errors, Waker &waker, LoggedText &logged)
      : script_(script), errors_(errors), waker_(waker), logged_(logged) {}

  void create_window(Dialog &) override {}
  void show_window(Dialog &) override {}
  void destroy_window(Dialog &dialog) override { cancelled_.erase(dialog.handle); }
  void end_requested(HWND) override { waker_.wake(); }

  void run_modal(Dialog &dialog) override {
    while (!dialog.ending) {
      platform::ui_run_pending();
      if (!dialog.ending && !step(dialog))
        waker_.wait_until(Clock::now() + kIdlePoll);
    }
  }

  // The model is all there is: texts change in it from any thread, and
  // standard error carries the log itself (the debug channel), not the pane.
  bool has_widgets() const override { return false; }
  void text_changed(Dialog &, Control &) override {}
  void title_changed(Dialog &) override {}

  void message_box(HWND, const std::string &text, const std::string &caption) override {
    errors_.line(dialogs::message_box_line(text, caption));
  }

  // The script ends here and its end closes the dialogs; a wait or sleep
  // under way returns at once.
  void close_requested(const std::string &why) override {
    errors_.line(why + ": closing\n");
    script_.stop_for_close();
  }

 private:
  // One piece of script work for the dialog on top; false when idle.
  bool step(Dialog &top) {
    if (std::optional<Command> command = script_.next()) {
      run(*command);
      return true;
    }
    if (!script_.over())
      return false;
    close_at_end(top);
    return true;
  }

  // At the end of the script each open dialog, top first, gets IDCANCEL as
  // if the operator closed it; one that ignores it is ended all the same,
  // so a finished script never leaves the program hanging.
  void close_at_end(Dialog &top) {
    auto [entry, first] = cancelled_.try_emplace(top.handle, Clock::now());
    if (first) {
      dialogs::send_command(top, IDCANCEL);
      return;
    }
    if (Clock::now() - entry->second < kCloseGrace) {
      waker_.wait_until(Clock::now() + kIdlePoll);
      return;
    }
    errors_.line("headless: \"" + caption_of(top) + "\" stayed open after IDCANCEL; ending it\n");
    EndDialog(top.handle, IDCANCEL);
  }

  void run(const Command &command) {
    switch (command.action) {
      case Action::Press: press(command); break;
      case Action::Type: type(command); break;
      case Action::Wait: wait_for_log(command); break;
      case Action::Sleep: serve_until(Clock::now() + to_duration(command.seconds)); break;
    }
  }

  static Clock::duration to_duration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  Dialog *target(const Command &command) {
    return command.target == Target::Top ? dialogs::top_dialog() : dialogs::bottom_dialog();
  }

  void press(const Command &command) {
    Dialog *dialog = target(command);
    if (!dialog) {
      script_.fail(command.line, "no dialog is open", kExitBadLine);
      return;
    }
    // An owner takes no input while a dialog it owns is open.
    if (dialog != dialogs::top_dialog()) {
      script_.fail(command.line, "\"" + caption_of(*dialog) + "\" takes no input while \"" +
                                     caption_of(*dialogs::top_dialog()) + "\" is open", kExitBadLine);
      return;
    }
    // IDOK and IDCANCEL reach every dialog through Enter and Escape.
    bool reachable = command.control_id == IDOK || command.control_id == IDCANCEL ||
                     dialogs::find_control(*dialog, command.control_id);
    if (!reachable) {
      script_.fail(command.line, "no control " + std::to_string(command.control_id) + " in \"" +
                                     caption_of(*dialog) + "\"", kExitBadLine);
      return;
    }
    dialogs::send_command(*dialog, command.control_id);
  }

  void type(const Command &command) {
    Dialog *dialog = target(command);
    Control *edit = dialog ? dialogs::first_control_of_kind(*dialog, ControlKind::Edit) : nullptr;
    if (!edit) {
      script_.fail(command.line, "the dialog on top has no single-line edit", kExitBadLine);
      return;
    }
    SetDlgItemTextA(dialog->handle, edit->tpl->id, command.text.c_str());
  }

  // Every logged message wakes the UI thread, so the wait sees it at once.
  void wait_for_log(const Command &command) {
    Clock::time_point deadline = Clock::now() + to_duration(command.seconds);
    for (;;) {
      platform::ui_run_pending();
      if (script_.over())
        return;
      if (logged_.take_match(command.text))
        return;
      if (Clock::now() >= deadline)
        break;
      waker_.wait_until(std::min(deadline, Clock::now() + kIdlePoll));
    }
    script_.fail(command.line, wait_timeout_report(command, logged_), kExitWaitTimeout);
    errors_.end_line();
  }

  void serve_until(Clock::time_point deadline) {
    while (Clock::now() < deadline && !script_.over()) {
      platform::ui_run_pending();
      waker_.wait_until(std::min(deadline, Clock::now() + kIdlePoll));
    }
    platform::ui_run_pending();
  }

  Script &script_;
  ErrorStream &errors_;
  Waker &waker_;
  LoggedText &logged_;
  std::map<HWND, Clock::time_point> cancelled_;  // when each got IDCANCEL at the end
};

// Parses a whole script file up front so a bad line stops the run before
// anything happens. False (with a message) on a bad line or unreadable file.
bool load_script_file(const RunOptions &options, std::deque<Command> &commands) {
  if (std::optional<std::string> problem = script_file_problem(*options.script_file)) {
    std::fprintf(stderr, "%s: %s %s\n", options.program_name.c_str(), options.script_file->c_str(), problem->c_str());
    return false;
  }
  std::unique_ptr<LineSource> source(open_file_source(*options.script_file));
  if (!source) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", options.program_name.c_str(), options.script_file->c_str(),
                 std::strerror(errno));
    return false;
  }
  ScriptLine line;
  while (source->next(line) == LineState::Ready) {
    ParsedLine parsed = parse_script_line(line.text, line.number);
    if (parsed.error) {
      std::fprintf(stderr, "%s:%d: %s\n", options.script_file->c_str(), line.number, parsed.error->c_str());
      return false;
    }
    commands.insert(commands.end(), parsed.commands.begin(), parsed.commands.end());
  }
  return true;
}

class NoMoreLines : public LineSource {
 public:
  LineState next(ScriptLine &) override { return LineState::Ended; }
};

// Worker threads may still reach a run's script and backend after the run
// ended, so they are never destroyed; holding them here keeps them reachable
// (and out of the leak checker's reports) for the process's life.
template <class T>
T *keep_for_process_life(T *object) {
  static auto *kept = new std::vector<const void *>;
  kept->push_back(object);
  return object;
}

// Worker threads and the stdin reader may reach these after the run, so
// they are never destroyed.
Waker *const waker = new Waker;
ErrorStream *const errors = new ErrorStream;
LoggedText *const logged = new LoggedText;

void on_debug_output(const char *text) {
  errors->log_text(text);
  logged->append(text);
  waker->wake();
}

}  // namespace

int run(const RunOptions &options, HINSTANCE instance, WinMainProc win_main) {
  std::deque<Command> commands;
  static NoMoreLines file_read;  // the file was taken whole above
  LineSource *source = &file_read;
  if (options.script_file) {
    if (!load_script_file(options, commands))
      return kExitBadLine;
  } else {
    source = open_stdin_source([] { waker->wake(); });
  }
  auto *script = keep_for_process_life(new Script(*errors, source, std::move(commands)));
  dialogs::set_backend(keep_for_process_life(new HeadlessBackend(*script, *errors, *waker, *logged)));
  platform::ui_set_wakeup([] { waker->wake(); });
  logged->clear();
  platform::DebugListener outer = platform::set_debug_listener(on_debug_output);

  std::string command_line = options.command_line;
  int result = win_main(instance, nullptr, command_line.data(), kShowNormal);

  platform::set_debug_listener(outer);
  platform::ui_set_wakeup([] {});
  dialogs::set_backend(nullptr);
  errors->end_line();
  // A program that gave up by itself (its exit code says why) leaves lines
  // unrun through no fault of theirs.
  if (script->has_unrun_commands() && result == 0)
    script->fail(script->next_unrun().line, "not run: no dialog is open any more", kExitBadLine);
  return script->exit_code() != 0 ? script->exit_code() : result;
}

}  // namespace platform::headless
