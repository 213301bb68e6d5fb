// Drives the Windows console from outside, as an operator would: starts it
// with standard output redirected to a file, runs an operator script in the
// headless backend's language (the same parser and the same waits, so the
// same file gives the same steps on both targets), answers message boxes,
// and writes what the log pane showed last. A plain Windows program: it runs
// on Windows as it does under Wine.
//
//   emv-wine-driver CONSOLE_EXE --script FILE --pane-file FILE
//                   --stdout FILE [--boxes FILE] [--journal FILE]
//                   [--directory DIR] [--timings FILE] [--check-captions]
//                   [--check-newest-line] [--check-appended]
//                   [--exit-within SECONDS]
//
// The waits follow the console's journal (--journal FILE, console.log in the
// current directory by default; the driver empties it first), which holds
// every message logged, also those the full pane no longer takes: each wait
// looks for its text in what was logged after the previous wait's match.
// The console starts in DIR (its own folder by default). --timings writes a
// line per script command: its line number and the milliseconds from the
// console's start to the command's start and end. --check-captions checks
// the Cyrillic OK and Cancel captions of every dialog that opens;
// --check-newest-line checks at every matched wait that the log pane shows
// its last line, from its start; --check-appended that the pane's whole
// text was not set again since the previous matched wait (setting it clears
// the edit control's modified flag, which the driver sets at each wait).
// After each wait the driver also waits until the pane shows the text
// (unless the pane is full), so that its next step finds the pane as an
// operator who saw the text would.
//
// Exit codes: 0 the script ran and the console ended by itself, 2 bad
// arguments or script, 3 a wait timed out, 4 the console did not start or
// did not end, 5 captions not as the templates state, 6 the pane did not
// show a text waited for, its last line was out of view or its whole text
// was set again.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs.inc"
#include "platform/dialogs/control_names.h"
#include "platform/headless/logged_text.h"
#include "platform/headless/script.h"

namespace {

using namespace std::chrono_literals;
using platform::headless::Action;
using platform::headless::Command;
using platform::headless::LoggedText;
using platform::headless::Target;
using Clock = std::chrono::steady_clock;

// Every named control of the console's templates, by the name its id has.
#define CONTROL_NAME(kind, id, caption, x, y, cx, cy, style) {#id, id},
const platform::ControlName kControlNames[] = {MAIN_DIALOG_CONTROLS(CONTROL_NAME) ENTRY_DIALOG_CONTROLS(CONTROL_NAME)};

constexpr auto kStartTimeout = 30s;
constexpr auto kDialogTimeout = 10s;
constexpr auto kPoll = 20ms;
// One message round trip into the console; a hung console fails the step.
constexpr UINT kSendTimeoutMs = 5000;

#define DIALOG_CAPTION(name, id, caption, controls) caption,
const char *const kDialogCaptions[] = {CONSOLE_DIALOGS(DIALOG_CAPTION)};

struct Options {
  std::string console;
  std::string script;
  std::string pane_file;
  std::string stdout_file;
  std::string boxes_file;
  std::string journal_file = "console.log";
  std::string directory;  // the console's own folder when empty
  std::string timings_file;
  bool check_captions = false;
  bool check_newest_line = false;
  bool check_appended = false;
  // How long the console may take to end after the script.
  std::chrono::milliseconds exit_within = std::chrono::seconds(15);
};

// The console's journal, read as it grows, for the script's waits.
class JournalFollower {
 public:
  ~JournalFollower() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  // Empties the file, so that only this session's messages are in it.
  bool create(const std::string &path) {
    file_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
  }
  // Takes in what the console appended since the last read.
  void read_new() {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file_, chunk, sizeof chunk, &got, nullptr) && got > 0) logged.append(std::string_view(chunk, got));
  }
  LoggedText logged;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

struct Console {
  explicit Console(const Options &given) : options(given) {}
  const Options &options;
  PROCESS_INFORMATION process{};
  HWND main = nullptr;
  std::string last_pane;
  std::vector<std::string> boxes;
  JournalFollower journal;
  size_t pane_matched = 0;  // where the pane showed the last text waited for
  bool pane_marked = false;  // the pane's modified flag was set at a wait
  std::vector<HWND> captions_checked;
  int failed_check = 0;  // the exit code of the first check that failed
};

bool ends(const Console &console, DWORD milliseconds) {
  return WaitForSingleObject(console.process.hProcess, milliseconds) == WAIT_OBJECT_0;
}

struct DialogSearch {
  DWORD process_id;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect_Dialog(HWND window, LPARAM data) {
  auto *search = reinterpret_cast<DialogSearch *>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char class_name[16] = {};
  GetClassNameA(window, class_name, sizeof class_name);
  if (owner == search->process_id && std::string(class_name) == "#32770" && IsWindowVisible(window))
    search->found.push_back(window);
  return TRUE;
}

// The console's top-level dialogs (class #32770), message boxes included.
std::vector<HWND> console_dialogs(const Console &console) {
  DialogSearch search{console.process.dwProcessId, {}};
  EnumWindows(Collect_Dialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Nothing when the window cannot answer, e.g. it was destroyed meanwhile.
std::optional<std::string> window_text(HWND window) {
  char text[16384] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &length))
    return std::nullopt;
  return std::string(text, length);
}

bool is_console_dialog(const std::string &caption) {
  for (const char *known : kDialogCaptions)
    if (caption == known) return true;
  return false;
}

// A message box shows its text in the static control of id 0xFFFF; it is
// answered with its first button, as the headless backend answers OK.
void answer_message_boxes(Console &console) {
  for (HWND window : console_dialogs(console)) {
    auto caption = window_text(window);
    if (!caption || is_console_dialog(*caption)) continue;
    auto text = window_text(GetDlgItem(window, 0xFFFF));
    if (!text) continue;
    std::string line = "[";
    line.append(*caption).append("] ").append(*text);
    console.boxes.push_back(line);
    std::printf("box: %s\n", line.c_str());
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    // Until it is gone, so it is not answered twice.
    for (auto deadline = Clock::now() + kDialogTimeout; IsWindow(window) && Clock::now() < deadline;)
      std::this_thread::sleep_for(kPoll);
  }
}

void read_pane(Console &console) {
  if (!IsWindow(console.main)) return;
  HWND pane = GetDlgItem(console.main, IDC_EDIT_LOG);
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(pane, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &length)) return;
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(pane, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           kSendTimeoutMs, &copied))
    return;
  text.resize(copied);
  console.last_pane = text;
}

// Sleeps in small steps, answering message boxes meanwhile.
void pause(Console &console, Clock::duration how_long) {
  for (auto deadline = Clock::now() + how_long; Clock::now() < deadline;) {
    answer_message_boxes(console);
    std::this_thread::sleep_for(kPoll);
  }
}

// Waits until every message posted to the console's user-interface thread
// so far has been handled: a text-limit change posted to the log pane comes
// after them in the thread's queue and is seen once it has been handled.
// A command that opens a modal dialog lets it through from that dialog's
// loop, which is as far as it can go.
void settle(Console &console) {
  HWND pane = GetDlgItem(console.main, IDC_EDIT_LOG);
  DWORD_PTR limit = 0;
  if (!SendMessageTimeoutA(pane, EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &limit)) return;
  // Far above the log's own size, so the console never notices.
  const DWORD_PTR marker = limit == 0x7FFFFFF0 ? 0x7FFFFFF1 : 0x7FFFFFF0;
  PostMessageA(pane, EM_SETLIMITTEXT, marker, 0);
  for (auto deadline = Clock::now() + kDialogTimeout; Clock::now() < deadline && !ends(console, 0);) {
    answer_message_boxes(console);
    if (SendMessageTimeoutA(pane, EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &limit) && limit == marker)
      return;
    std::this_thread::sleep_for(kPoll);
  }
}

std::wstring window_text_wide(HWND window) {
  wchar_t text[64] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, kSendTimeoutMs, &length);
  return std::wstring(text, length);
}

void fail_check(Console &console, int code) {
  if (console.failed_check == 0) console.failed_check = code;
}

// The Cyrillic captions must reach the controls as the resources hold them,
// whatever the ANSI code page; each dialog is checked once.
void check_captions(Console &console, HWND dialog) {
  if (!console.options.check_captions) return;
  for (HWND checked : console.captions_checked)
    if (checked == dialog) return;
  console.captions_checked.push_back(dialog);
  if (window_text_wide(GetDlgItem(dialog, IDOK)) == L"\x041E\x041A" &&
      window_text_wide(GetDlgItem(dialog, IDCANCEL)) == L"\x041E\x0442\x043C\x0435\x043D\x0430")
    return;
  std::fprintf(stderr, "OK and Cancel captions are not the Cyrillic ones:");
  for (int id : {IDOK, IDCANCEL})
    for (wchar_t c : window_text_wide(GetDlgItem(dialog, id))) std::fprintf(stderr, " U+%04X", unsigned(c));
  std::fprintf(stderr, "\n");
  fail_check(console, 5);
}

// The pane's last line is in view, from its start: where it starts lies
// inside the pane's client area, at its left edge.
void check_newest_line(Console &console) {
  if (!console.options.check_newest_line || !IsWindow(console.main)) return;
  HWND pane = GetDlgItem(console.main, IDC_EDIT_LOG);
  DWORD_PTR lines = 0, start = 0, position = 0;
  RECT client{};
  if (!SendMessageTimeoutA(pane, EM_GETLINECOUNT, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &lines) ||
      !SendMessageTimeoutA(pane, EM_LINEINDEX, lines - 1, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &start) ||
      !SendMessageTimeoutA(pane, EM_POSFROMCHAR, start, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &position) ||
      !GetClientRect(pane, &client))
    return;
  int x = static_cast<short>(LOWORD(position)), y = static_cast<short>(HIWORD(position));
  if (x >= 0 && x < client.right / 4 && y >= 0 && y < client.bottom) return;
  std::fprintf(stderr, "the pane's last line (%lu) starts at %d,%d, outside its %ld x %ld client area\n",
               static_cast<unsigned long>(lines), x, y, client.right, client.bottom);
  fail_check(console, 6);
}

// Messages are added to the pane, its whole text is not set anew: that
// would clear the modified flag set at the previous wait.
void check_appended(Console &console) {
  if (!console.options.check_appended || !IsWindow(console.main)) return;
  HWND pane = GetDlgItem(console.main, IDC_EDIT_LOG);
  DWORD_PTR modified = 0, ignored = 0;
  if (!SendMessageTimeoutA(pane, EM_GETMODIFY, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &modified)) return;
  if (console.pane_marked && !modified) {
    std::fprintf(stderr, "the pane's whole text was set again\n");
    fail_check(console, 6);
  }
  console.pane_marked =
      SendMessageTimeoutA(pane, EM_SETMODIFY, TRUE, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored) != 0;
}

// The dialog taking input: an open entry dialog, else the main dialog.
HWND top_dialog(Console &console) {
  for (auto deadline = Clock::now() + kDialogTimeout; Clock::now() < deadline;) {
    for (HWND window : console_dialogs(console)) {
      auto caption = window_text(window);
      if (window != console.main && caption && is_console_dialog(*caption) && IsWindowEnabled(window)) {
        check_captions(console, window);
        return window;
      }
    }
    if (IsWindowEnabled(console.main)) return console.main;
    answer_message_boxes(console);
    std::this_thread::sleep_for(kPoll);
  }
  return nullptr;
}

void press(Console &console, HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  if (dialog == console.main && id != IDCANCEL && id != IDOK) {
    settle(console);
    read_pane(console);
    return;
  }
  // An entry dialog closes on an accepted entry (and stays open on a refused one).
  for (auto deadline = Clock::now() + 2s; dialog != console.main && IsWindow(dialog) && Clock::now() < deadline;)
    pause(console, kPoll);
  read_pane(console);
}

bool type_text(Console &console, const std::string &text) {
  HWND dialog = top_dialog(console);
  if (!dialog) return false;
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutA(GetDlgItem(dialog, IDC_EDIT_INPUT), WM_SETTEXT, 0,
                             reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, kSendTimeoutMs, &ignored) != 0;
}

// Once the pane drops a message, the main dialog's title says so.
bool pane_full(const Console &console) {
  auto title = window_text(console.main);
  return title && title->find(" - log pane full: ") != std::string::npos;
}

// A message reaches the journal before the pane shows it. The next step
// must find the pane as an operator who saw the text would: showing it,
// after where it showed the previous text waited for, unless the pane no
// longer takes messages or the console has ended.
bool pane_caught_up(Console &console, const std::string &text) {
  for (auto deadline = Clock::now() + kDialogTimeout;;) {
    read_pane(console);
    size_t found = console.last_pane.find(text, console.pane_matched);
    if (found != std::string::npos) {
      console.pane_matched = found + text.size();
      return true;
    }
    if (pane_full(console) || ends(console, 0)) return true;
    if (Clock::now() >= deadline) return false;
    pause(console, kPoll);
  }
}

bool wait_for_text(Console &console, const Command &command) {
  auto deadline = Clock::now() + command.span();
  for (;;) {
    // Whether the console has ended is asked first: what it wrote before
    // ending is read after.
    bool ended = ends(console, 0);
    console.journal.read_new();
    if (console.journal.logged.take_match(command.text)) {
      if (!pane_caught_up(console, command.text)) {
        std::fprintf(stderr, "line %d: \"%s\" was logged, but the pane did not show it\n", command.line,
                     command.spelled.c_str());
        fail_check(console, 6);
      }
      check_newest_line(console);
      check_appended(console);
      return true;
    }
    if (Clock::now() >= deadline || ended) return false;
    pause(console, kPoll);
  }
}

// 0, or the exit code of the failed step.
int run_command(Console &console, const Command &command) {
  switch (command.action) {
    case Action::Press: {
      if (ends(console, 0)) {
        std::fprintf(stderr, "line %d: the console has ended\n", command.line);
        return 4;
      }
      HWND dialog = command.target == Target::Bottom ? console.main : top_dialog(console);
      if (!dialog) {
        std::fprintf(stderr, "line %d: no dialog takes input\n", command.line);
        return 4;
      }
      press(console, dialog, command.control_id);
      return 0;
    }
    case Action::Type:
      return type_text(console, command.text) ? 0 : 4;
    case Action::Wait:
      if (wait_for_text(console, command)) return 0;
      std::fprintf(stderr, "line %d: %s\n", command.line,
                   platform::headless::wait_timeout_report(command, console.journal.logged).c_str());
      return 3;
    case Action::Sleep:
      pause(console, command.span());
      return 0;
  }
  return 2;
}

std::optional<std::vector<Command>> read_script(const std::string &path) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  std::vector<Command> commands;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    auto parsed = platform::headless::parse_script_line(line, number);
    if (parsed.error) {
      std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), number, parsed.error->c_str());
      return std::nullopt;
    }
    commands.insert(commands.end(), parsed.commands.begin(), parsed.commands.end());
  }
  return commands;
}

std::string folder_of(const std::string &path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string full_path(const std::string &path) {
  char full[MAX_PATH];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return length > 0 && length < sizeof full ? std::string(full, length) : path;
}

bool start_console(const Options &options, Console &console) {
  if (!console.journal.create(options.journal_file)) {
    std::fprintf(stderr, "cannot create %s\n", options.journal_file.c_str());
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE output = CreateFileA(options.stdout_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot create %s\n", options.stdout_file.c_str());
    return false;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string command_line = "\"" + options.console + "\" --journal \"" + full_path(options.journal_file) + "\"";
  // Started in its own folder, where reader.txt and the setup file are,
  // unless told otherwise.
  std::string folder = options.directory.empty() ? folder_of(options.console) : options.directory;
  BOOL started = CreateProcessA(options.console.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                folder.c_str(), &startup, &console.process);
  CloseHandle(output);
  if (!started) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", options.console.c_str(), GetLastError());
    return false;
  }
  for (auto deadline = Clock::now() + kStartTimeout; Clock::now() < deadline && !ends(console, 0);) {
    for (HWND window : console_dialogs(console))
      if (window_text(window) == std::optional<std::string>("Dialog Main")) console.main = window;
    if (console.main) return true;
    std::this_thread::sleep_for(50ms);
  }
  std::fprintf(stderr, "no main dialog \"Dialog Main\" within %lld s\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count()));
  return false;
}

bool write_file(const std::string &path, const std::string &text) {
  if (path.empty()) return true;
  std::ofstream file(path, std::ios::binary);
  file << text;
  return static_cast<bool>(file);
}

std::optional<Options> parse_arguments(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    auto value = [&](std::string &slot) {
      if (i + 1 >= argc) return false;
      slot = argv[++i];
      return true;
    };
    bool understood = true;
    if (argument == "--script")
      understood = value(options.script);
    else if (argument == "--pane-file")
      understood = value(options.pane_file);
    else if (argument == "--stdout")
      understood = value(options.stdout_file);
    else if (argument == "--boxes")
      understood = value(options.boxes_file);
    else if (argument == "--journal")
      understood = value(options.journal_file);
    else if (argument == "--directory")
      understood = value(options.directory);
    else if (argument == "--timings")
      understood = value(options.timings_file);
    else if (argument == "--check-captions")
      options.check_captions = true;
    else if (argument == "--check-newest-line")
      options.check_newest_line = true;
    else if (argument == "--check-appended")
      options.check_appended = true;
    else if (argument == "--exit-within" && i + 1 < argc)
      options.exit_within = std::chrono::milliseconds(static_cast<long long>(std::atof(argv[++i]) * 1000));
    else if (options.console.empty() && argument.rfind("--", 0) != 0)
      options.console = argument;
    else
      understood = false;
    if (!understood) {
      std::fprintf(stderr, "bad argument %s\n", argument.c_str());
      return std::nullopt;
    }
  }
  if (options.console.empty() || options.script.empty() || options.stdout_file.empty()) {
    std::fprintf(stderr, "usage: %s CONSOLE_EXE --script FILE --stdout FILE [--pane-file FILE] [--boxes FILE] "
                 "[--journal FILE] [--directory DIR] [--timings FILE] [--check-captions] [--check-newest-line] "
                 "[--check-appended] [--exit-within SECONDS]\n",
                 argv[0]);
    return std::nullopt;
  }
  return options;
}

long long milliseconds(Clock::duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

int run(const Options &options, const std::vector<Command> &commands) {
  Console console{options};
  if (!start_console(options, console)) {
    if (console.process.hProcess) TerminateProcess(console.process.hProcess, 1);
    return 4;
  }
  const auto started = Clock::now();
  check_captions(console, console.main);
  int code = 0;
  std::string timings;
  for (const Command &command : commands) {
    if (code != 0 || console.failed_check != 0) break;
    auto command_start = Clock::now();
    code = run_command(console, command);
    timings += std::to_string(command.line) + " " + std::to_string(milliseconds(command_start - started)) + " " +
               std::to_string(milliseconds(Clock::now() - started)) + "\n";
  }
  if (code == 0) code = console.failed_check;
  // The script ends with closing; the console must then end by itself. The
  // pane is read on until its window goes: shutting down logs too.
  const auto script_done = Clock::now();
  for (auto deadline = script_done + options.exit_within; !ends(console, 0) && Clock::now() < deadline;) {
    read_pane(console);
    pause(console, kPoll);
  }
  if (ends(console, 0)) {
    std::printf("the console ended %lld ms after the script\n", milliseconds(Clock::now() - script_done));
  } else {
    std::fprintf(stderr, "the console did not end; terminated\n");
    TerminateProcess(console.process.hProcess, 1);
    if (code == 0) code = 4;
  }
  std::string boxes;
  for (const std::string &line : console.boxes) boxes += line + "\n";
  if (!write_file(options.pane_file, console.last_pane) || !write_file(options.boxes_file, boxes) ||
      !write_file(options.timings_file, timings))
    code = code ? code : 2;
  CloseHandle(console.process.hThread);
  CloseHandle(console.process.hProcess);
  return code;
}

}  // namespace

int main(int argc, char **argv) {
  platform::register_control_names(kControlNames, sizeof kControlNames / sizeof kControlNames[0]);
  auto options = parse_arguments(argc, argv);
  if (!options) return 2;
  auto commands = read_script(options->script);
  if (!commands) return 2;
  return run(*options, *commands);
}
