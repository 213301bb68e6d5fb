// The Windows services this console was written against, provided on Linux.
// Only the calls, types and constants the console uses; semantics follow what
// the console's code expects of them. Toolkit and POSIX details stay behind
// this header.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Types -----------------------------------------------------------------

typedef uint32_t DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t INT_PTR;
typedef intptr_t LRESULT;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef const wchar_t *LPCWSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;

struct PlatformObject;           // kernel object: event or thread
typedef PlatformObject *HANDLE;
struct PlatformModule;           // a loaded shared library
typedef PlatformModule *HMODULE;
struct PlatformInstance;         // a program's resources (its dialog templates)
typedef PlatformInstance *HINSTANCE;
struct PlatformWindow;           // a dialog or one of its controls
typedef PlatformWindow *HWND;

// Calling conventions of the 32-bit Windows API; this platform has only one.
#define WINAPI
#define CALLBACK

typedef INT_PTR (*FARPROC)();
typedef INT_PTR (CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef DWORD (WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// A lock for the few places where the console must make two steps one.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// ---- Dynamic libraries -----------------------------------------------------

// "X.dll" is looked up as "libX.so": first next to the running executable,
// then in the directory given to SetDllDirectoryA, then through the system's
// normal search. Never the current directory. Names that do not end in
// ".dll" are used as they are (a path is loaded as given).
HMODULE LoadLibraryA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Adds one directory to the search, after the executable's own; null removes it.
BOOL SetDllDirectoryA(LPCSTR path);
// Why the last LoadLibraryA or GetProcAddress of this thread failed (the
// loader's own words), or "" when it did not.
const char *GetLastLoadError();

// ---- Threads, events, locks ------------------------------------------------

// The thread runs at once. Closing its handle does not wait for it; waiting on
// the handle returns when the thread has ended.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, size_t stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, LPDWORD thread_id);

// The name is kept for diagnostics only; events are never shared by name.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset,
                    BOOL initial_state, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// A null handle gives WAIT_FAILED, never a crash. On the user-interface
// thread the wait keeps serving control-text calls made from other threads,
// so a worker that logs is never deadlocked by a UI thread waiting for it.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Returns WAIT_OBJECT_0 + index of the first signalled handle (wait_all is
// not supported and must be FALSE), WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all,
                             DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);
#define ERROR_ALREADY_EXISTS 183L
// Name the event was created with, for diagnostics and tests.
const char *GetEventName(HANDLE event);

void InitializeCriticalSection(CRITICAL_SECTION *section);
void EnterCriticalSection(CRITICAL_SECTION *section);
void LeaveCriticalSection(CRITICAL_SECTION *section);
void DeleteCriticalSection(CRITICAL_SECTION *section);

// ---- Messages --------------------------------------------------------------

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};
#define PM_NOREMOVE 0x0000u

// This layer queues no window messages. On the UI thread it runs the
// control-text calls other threads have handed to it, as a Windows thread
// handles the messages sent to it when it checks its queue; returns FALSE
// (no message).
BOOL PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove);
#define QS_SENDMESSAGE 0x0040u
// Waits as WaitForMultipleObjects does; on the UI thread it runs the work
// handed to it meanwhile (which is what the wake mask asks to be woken for)
// and goes on waiting, so it never returns WAIT_OBJECT_0 + count.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds,
                                DWORD wake_mask);

// ---- Files -----------------------------------------------------------------

#define GENERIC_READ 0x80000000u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))

// Windows' is a union of this and two 32-bit halves; only QuadPart is used.
struct LARGE_INTEGER {
  int64_t QuadPart;
};
typedef LARGE_INTEGER *PLARGE_INTEGER;
struct OVERLAPPED;  // asynchronous reads are not supported: pass null
typedef OVERLAPPED *LPOVERLAPPED;

// Opens an existing file for reading (GENERIC_READ, OPEN_EXISTING), or a
// file for appending, created when missing (FILE_APPEND_DATA, OPEN_ALWAYS);
// no other combination. Share mode, attributes and flags are accepted and
// ignored. Opening never blocks: a FIFO without a writer or a device opens
// at once for reading and is told apart by GetFileType; a FIFO without a
// reader is refused to a writer at once. A directory is refused, as Windows
// refuses it without FILE_FLAG_BACKUP_SEMANTICS. INVALID_HANDLE_VALUE on
// failure (GetLastError says why); CloseHandle closes the file.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creation, DWORD flags, HANDLE template_file);
// FILE_TYPE_DISK for a regular file, FILE_TYPE_CHAR for a character device,
// FILE_TYPE_PIPE for a FIFO or socket, FILE_TYPE_UNKNOWN otherwise.
DWORD GetFileType(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// Reads up to to_read bytes (fewer at the end of the file, 0 past it).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
// Writes all to_write bytes, or fails (GetLastError says why).
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped);

// Why the last file call of this thread failed (here the system's error
// number, which FormatMessageA, FORMAT_MESSAGE_FROM_SYSTEM only, puts in
// words, returning the text's length, 0 when nothing was written); after
// CreateEventA, ERROR_ALREADY_EXISTS when the name was held, else 0.
DWORD GetLastError();
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD message_id, DWORD language_id, LPSTR buffer, DWORD size,
                     void *arguments);

// ---- Time ------------------------------------------------------------------

void GetLocalTime(SYSTEMTIME *time);
// Also serves cross-thread control-text calls when made on the UI thread.
void Sleep(DWORD milliseconds);

// ---- Debugging -------------------------------------------------------------

// Hands the text to whoever listens on the debug channel: the headless
// backend mirrors it to standard error and lets its waits see it; with no
// listener it goes nowhere. Any thread; never waits for the UI thread.
void OutputDebugStringA(LPCSTR text);

// ---- Dialogs ---------------------------------------------------------------

#define WM_INITDIALOG 0x0110
#define WM_SHOWWINDOW 0x0018
#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
#define MB_OK 0x00000000u

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF))
#define MAKEWPARAM(lo, hi) (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(hi)) << 16) | static_cast<WORD>(lo)))

// Dialog templates, our equivalent of a resource script.
enum class ControlKind {
  DefPushButton,   // the default push button: Enter presses it
  PushButton,
  Edit,            // single-line edit
  MultiLineEdit,   // multi-line edit with both scroll bars; does not take Enter
  Static,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char *caption;  // UTF-8
  short x, y, cx, cy;   // dialog units
  DWORD style;          // the original WS_/ES_/BS_ style bits, kept for reference
};

struct DialogTemplate {
  int id;
  const char *caption;  // UTF-8
  short cx, cy;         // dialog units
  const char *font_face;
  int font_points;
  int font_weight;
  DWORD style;
  const ControlTemplate *controls;
  size_t control_count;
};

// A program's resources: the templates DialogBoxParamA finds by id.
struct PlatformInstance {
  const DialogTemplate *const *templates;
  size_t template_count;
};

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner,
                        DLGPROC procedure, LPARAM init_param);
// The same dialog: this layer's texts are UTF-8 either way. (On Windows a
// Unicode dialog's controls take the template's captions as they are, where
// an ANSI one passes them through the ANSI code page.)
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR template_name, HWND owner,
                        DLGPROC procedure, LPARAM init_param);
// Takes effect once the dialog procedure returns; callable from any message.
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL DestroyWindow(HWND window);
// May be called from any thread; from a worker it runs on the UI thread and
// returns when done, or FALSE at once when the dialog is gone or ending.
BOOL SetDlgItemTextA(HWND dialog, int control_id, LPCSTR text);
// Copies at most size-1 bytes, cut on a UTF-8 character boundary, always
// terminated; returns the number of bytes copied.
UINT GetDlgItemTextA(HWND dialog, int control_id, LPSTR buffer, int size);
// A dialog's title; the same thread rules as SetDlgItemTextA.
BOOL SetWindowTextA(HWND window, LPCSTR text);
// Copies as GetDlgItemTextA does; returns the number of bytes copied.
int GetWindowTextA(HWND window, LPSTR buffer, int size);

// An edit control's messages, with positions in bytes of its 8-bit text:
// EM_SETSEL (start, end; a position past the text, -1 too, is its end),
// EM_REPLACESEL (the selection becomes the text, the caret follows it) and
// EM_SCROLLCARET (TRUE: the backends keep the newest text in view by
// themselves). The same thread rules as SetDlgItemTextA; 0 for anything
// else.
#define EM_SETSEL 0x00B1u
#define EM_SCROLLCARET 0x00B7u
#define EM_REPLACESEL 0x00C2u
LRESULT SendDlgItemMessageA(HWND dialog, int control_id, UINT message, WPARAM wparam, LPARAM lparam);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- Program entry ---------------------------------------------------------

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// Runs the program: picks the window or the headless backend from argv
// (--headless, --script FILE, --pane-file FILE) and calls win_main with the
// given resources; --journal FILE and plain arguments go on to win_main's
// command line, quoted as Windows quotes them. Returns the process exit code.
int PlatformMain(int argc, char **argv, HINSTANCE instance,
                 int (*win_main)(HINSTANCE, HINSTANCE, LPSTR, int));
