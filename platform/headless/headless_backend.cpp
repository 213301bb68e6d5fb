// The headless backend: dialogs without windows, driven by an operator
// script. Script commands run on the UI thread between rounds of posted
// work; a command that opens a modal dialog nests, and the nested loop goes
// on with the script, so the script always acts on the dialog on top. While
// a command holds the UI thread for good, the script keeper goes on with
// what it can (script_keeper.h).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/debug_output.h"
#include "platform/dialogs/dialog_model.h"
#include "platform/dialogs/run_options.h"
#include "platform/dialogs/text_utils.h"
#include "platform/headless/line_source.h"
#include "platform/headless/script.h"
#include "platform/headless/script_keeper.h"
#include "platform/headless/session.h"
#include "platform/process.h"
#include "platform/ui_thread.h"

namespace platform::headless {

namespace {

using dialogs::Control;
using dialogs::Dialog;

constexpr int kShowNormal = 1;          // SW_SHOWNORMAL
constexpr auto kCloseGrace = std::chrono::seconds(5);  // for a dialog to end after IDCANCEL

std::string caption_of(const Dialog &dialog) { return dialog.tpl->caption ? dialog.tpl->caption : ""; }

class HeadlessBackend : public dialogs::Backend {
 public:
  HeadlessBackend(Script &script, ScriptKeeper &keeper, ErrorStream &errors, Waker &waker, LoggedText &logged)
      : script_(script), keeper_(keeper), errors_(errors), waker_(waker), logged_(logged) {}

  void create_window(Dialog &) override {}
  void show_window(Dialog &) override {}
  void destroy_window(Dialog &dialog) override { cancelled_.erase(dialog.handle); }
  void end_requested(HWND) override { waker_.wake(); }

  void run_modal(Dialog &dialog) override {
    while (!dialog.ending) {
      serve();
      if (!dialog.ending && !step(dialog))
        waker_.wait_until(Clock::now() + kIdlePoll, seen_);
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
  // What the UI thread does between commands and while it waits: the work
  // other threads handed to it, and a sign that it is not held.
  bool serve() {
    platform::ui_run_pending();
    keeper_.beat();
    return true;
  }

  // One piece of script work for the dialog on top; false when idle.
  bool step(Dialog &top) {
    std::optional<Command> command;
    if (!keeper_.take_for_ui(command))
      return false;
    if (command) {
      run(*command);
      keeper_.beat();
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
      waker_.wait_until(Clock::now() + kIdlePoll, seen_);
      return;
    }
    errors_.line("headless: \"" + caption_of(top) + "\" stayed open after IDCANCEL; ending it\n");
    EndDialog(top.handle, IDCANCEL);
  }

  void run(const Command &command) {
    switch (command.action) {
      case Action::Press: press(command); break;
      case Action::Type: type(command); break;
      case Action::Wait: run_wait(command, script_, logged_, errors_, waker_, seen_, [this] { return serve(); }); break;
      case Action::Sleep: run_sleep(command, script_, waker_, seen_, [this] { return serve(); }); break;
    }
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

  Script &script_;
  ScriptKeeper &keeper_;
  ErrorStream &errors_;
  Waker &waker_;
  LoggedText &logged_;
  uint64_t seen_ = 0;  // wake-ups the UI thread has seen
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
    // Nothing runs yet, and the file may be a pipe whose writer never ends.
    platform::end_at_once_on_signal(true);
    bool loaded = load_script_file(options, commands);
    platform::end_at_once_on_signal(false);
    if (!loaded)
      return kExitBadLine;
  } else {
    source = open_stdin_source([] { waker->wake(); });
  }
  auto *script = keep_for_process_life(new Script(*errors, source, std::move(commands)));
  auto *keeper = keep_for_process_life(new ScriptKeeper(*script, *errors, *logged, *waker));
  dialogs::set_backend(keep_for_process_life(new HeadlessBackend(*script, *keeper, *errors, *waker, *logged)));
  platform::ui_set_wakeup([] { waker->wake(); });
  logged->clear();
  platform::DebugListener outer = platform::set_debug_listener(on_debug_output);

  std::string command_line = options.command_line;
  int result = win_main(instance, nullptr, command_line.data(), kShowNormal);

  keeper->stop();
  platform::set_debug_listener(outer);
  platform::ui_set_wakeup([] {});
  dialogs::set_backend(nullptr);
  errors->end_line();
  // A program that gave up by itself (its exit code says why) leaves lines
  // unrun through no fault of theirs.
  std::optional<Command> unrun = script->first_unrun();
  if (unrun && result == 0)
    script->fail(unrun->line, "not run: no dialog is open any more", kExitBadLine);
  return script->exit_code() != 0 ? script->exit_code() : result;
}

}  // namespace platform::headless
