// Reads the dialog templates compiled into the Windows console (its RT_DIALOG
// resources) and compares them field by field with the table they are made
// from (app/dialogs.inc): frame, style, font, caption, and every control's
// id, class, style, position, size and caption. Catches what the resource
// compiler or the mapping in app/dialogs.rc may change, the UTF-8 captions
// above all. Prints each difference; exit code 0 when there is none.
//
//   emv-template-check CONSOLE_EXE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/dialogs.inc"

namespace {

// One control as the table gives it, with fields in the order of CONTROL_ROW's arguments; kind is
// the spelled name of the macro argument, and class_of turns it into a window class.
struct ControlRow {
  const char *kind;
  int id;
  const char *caption;
  int x, y, cx, cy;
  DWORD style;
};

// One dialog of the table: name is the spelled macro argument, id is the RT_DIALOG resource id,
// and controls keep the table's order, which check_dialog matches against the template's order.
struct DialogRow {
  const char *name;
  int id;
  const char *caption;
  std::vector<ControlRow> controls;
};

#define CONTROL_ROW(kind, id, caption, x, y, cx, cy, style) {#kind, id, caption, x, y, cx, cy, style},
#define DIALOG_ROW(name, id, caption, controls) {#name, id, caption, {controls(CONTROL_ROW)}},
// CONSOLE_DIALOGS expands DIALOG_ROW once per dialog, and each DIALOG_ROW expands that dialog's
// control list with CONTROL_ROW; the trailing commas in both macros let the rows follow one
// another.
const DialogRow kDialogs[] = {CONSOLE_DIALOGS(DIALOG_ROW)};

// The size includes the terminator, so "OK" measures 3 and gives a 2-character string.
// MB_ERR_INVALID_CHARS makes invalid UTF-8 measure 0, which yields an empty string and then shows
// up as a caption difference.
std::wstring from_utf8(const char *text) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
  if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  return wide;
}

// The reverse of from_utf8, used only to print differences; the size again counts the terminator.
std::string to_utf8(const std::wstring &text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// A cursor over a DLGTEMPLATEEX, bounded by the resource's size.
class Reader {
 public:
  Reader(const BYTE *data, DWORD size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }

  // A read past the end returns a zero value, leaves the cursor where it is and clears ok_, which
  // nothing sets again.
  template <typename T>
  T take() {
    T value{};
    if (at_ + sizeof(T) > size_) {
      ok_ = false;
      return value;
    }
    std::memcpy(&value, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

  // Reads UTF-16 units up to and including a 0, which is consumed; an early end stops the loop
  // through ok_.
  std::wstring text() {
    std::wstring value;
    for (WCHAR c = take<WCHAR>(); ok_ && c != 0; c = take<WCHAR>()) value += c;
    return value;
  }

  // A string, or an ordinal (0xFFFF then a number) given as "#number".
  std::wstring text_or_ordinal() {
    // The two bytes are looked at without being taken, so a plain string is left whole for text().
    if (at_ + 2 <= size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) {
      take<WORD>();
      return L"#" + std::to_wstring(take<WORD>());
    }
    return text();
  }

  // Rounds the offset up to a multiple of 4, e.g. 13 to 16, while 16 stays 16; each control's
  // record starts on such a boundary.
  void align_to_dword() { at_ = (at_ + 3) & ~static_cast<DWORD>(3); }
  // Unlike take, skip advances even past the end, so every later read fails too.
  void skip(DWORD count) {
    if (at_ + count > size_) ok_ = false;
    at_ += count;
  }

 private:
  const BYTE *data_;
  DWORD size_;
  DWORD at_ = 0;
  bool ok_ = true;
};

// Counts every mismatch in every dialog; main turns it into the exit code.
int differences = 0;

// Both values share one type T, so callers cast both sides alike; they are printed as long long.
template <typename T>
void expect(const std::string &where, const char *field, T got, T want) {
  if (got == want) return;
  ++differences;
  std::printf("%s: %s is %lld, the table says %lld\n", where.c_str(), field, static_cast<long long>(got),
              static_cast<long long>(want));
}

void expect_text(const std::string &where, const char *field, const std::wstring &got, const std::wstring &want) {
  if (got == want) return;
  ++differences;
  std::printf("%s: %s is \"%s\", the table says \"%s\"\n", where.c_str(), field, to_utf8(got).c_str(),
              to_utf8(want).c_str());
}

// Button and Edit by name, or by the predefined class ordinals.
std::wstring class_of(const char *kind) {
  // Any kind whose spelled name contains "Button" is expected as a button, and every other kind as
  // an edit.
  return std::string(kind).find("Button") != std::string::npos ? L"button" : L"edit";
}

// Class names are lowercased, so "BUTTON" and "Button" both match the table.
std::wstring normalised_class(std::wstring name) {
  if (name == L"#128") return L"button";
  if (name == L"#129") return L"edit";
  for (auto &c : name) c = static_cast<wchar_t>(towlower(c));
  return name;
}

// Every field of the control record is read in order, the unchecked ones included, so the cursor
// ends where the next control starts.
void check_control(Reader &reader, const std::string &dialog, const ControlRow &row) {
  reader.align_to_dword();
  reader.take<DWORD>();  // help id
  reader.take<DWORD>();  // extended style
  DWORD style = reader.take<DWORD>();
  short x = reader.take<short>(), y = reader.take<short>(), cx = reader.take<short>(), cy = reader.take<short>();
  DWORD id = reader.take<DWORD>();
  std::wstring window_class = reader.text_or_ordinal();
  std::wstring caption = reader.text_or_ordinal();
  // A WORD byte count of creation data follows the caption and is skipped.
  reader.skip(reader.take<WORD>());  // creation data
  // Differences are labelled with the table's id, so a wrong id in the resource still names the
  // expected control.
  std::string where = dialog + " control " + std::to_string(row.id);
  expect(where, "id", static_cast<long long>(id), static_cast<long long>(row.id));
  expect(where, "style", static_cast<long long>(style), static_cast<long long>(row.style));
  expect(where, "x", static_cast<int>(x), row.x);
  expect(where, "y", static_cast<int>(y), row.y);
  expect(where, "width", static_cast<int>(cx), row.cx);
  expect(where, "height", static_cast<int>(cy), row.cy);
  expect_text(where, "class", normalised_class(window_class), class_of(row.kind));
  expect_text(where, "caption", caption, from_utf8(row.caption));
}

void check_dialog(HMODULE console, const DialogRow &row) {
  std::string where = row.name;
  HRSRC found = FindResourceA(console, MAKEINTRESOURCEA(row.id), MAKEINTRESOURCEA(5));  // RT_DIALOG
  HGLOBAL loaded = found ? LoadResource(console, found) : nullptr;
  const BYTE *data = loaded ? static_cast<const BYTE *>(LockResource(loaded)) : nullptr;
  if (!data) {
    ++differences;
    std::printf("%s: no dialog resource %d\n", where.c_str(), row.id);
    return;
  }
  Reader reader(data, SizeofResource(console, found));
  // Version 1 with signature 0xFFFF marks the extended template; a plain DLGTEMPLATE fails both
  // checks here.
  expect(where, "version", static_cast<int>(reader.take<WORD>()), 1);
  expect(where, "signature", static_cast<int>(reader.take<WORD>()), 0xFFFF);
  reader.take<DWORD>();  // help id
  reader.take<DWORD>();  // extended style
  expect(where, "style", static_cast<long long>(reader.take<DWORD>()), static_cast<long long>(DIALOG_STYLE));
  WORD count = reader.take<WORD>();
  expect(where, "control count", static_cast<size_t>(count), row.controls.size());
  expect(where, "x", static_cast<int>(reader.take<short>()), 0);
  expect(where, "y", static_cast<int>(reader.take<short>()), 0);
  expect(where, "width", static_cast<int>(reader.take<short>()), DIALOG_CX);
  expect(where, "height", static_cast<int>(reader.take<short>()), DIALOG_CY);
  // The menu and class are read only to move past them.
  reader.text_or_ordinal();  // menu
  reader.text_or_ordinal();  // class
  expect_text(where, "caption", reader.text(), from_utf8(row.caption));
  // The font fields are read unconditionally, as a template whose style has DS_SETFONT holds them.
  expect(where, "font size", static_cast<int>(reader.take<WORD>()), DIALOG_FONT_POINTS);
  expect(where, "font weight", static_cast<int>(reader.take<WORD>()), DIALOG_FONT_WEIGHT);
  reader.take<BYTE>();  // italic
  reader.take<BYTE>();  // character set
  expect_text(where, "font", reader.text(), from_utf8(DIALOG_FONT_FACE));
  // Controls are paired by position, up to the smaller count; a count mismatch is reported only
  // once, at the control-count check.
  for (size_t i = 0; i < row.controls.size() && i < count; ++i) check_control(reader, where, row.controls[i]);
  // Checked once after all reads, so a short resource gives one such line per dialog, besides the
  // mismatches caused by the zero values read after its end.
  if (!reader.ok()) {
    ++differences;
    std::printf("%s: the resource ends early\n", where.c_str());
  }
}

}  // namespace

// Exits with 2 for bad usage or an unreadable file, 1 for any difference, and 0 otherwise.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONSOLE_EXE\n", argv[0]);
    return 2;
  }
  // Loaded as a data file, so its resources can be found without running its code.
  HMODULE console = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!console) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  for (const DialogRow &row : kDialogs) check_dialog(console, row);
  FreeLibrary(console);
  std::printf("%d difference(s) between the compiled templates and the table\n", differences);
  return differences == 0 ? 0 : 1;
}
