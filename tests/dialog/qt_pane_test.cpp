// The log pane's widget: new text that extends the old is added at the end,
// and what it shows is always what setting the whole text would show.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QWidget>

#include <string>
#include <thread>
#include <vector>

#include "app/resource.h"
#include "app/templates.h"
#include "common/log.h"
#include "platform/dialogs/text_utils.h"
#include "qt_scenario.h"

namespace {

using namespace dialog_test;

QPlainTextEdit *pane_of(HWND dialog) { return qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG)); }

// What the widget shows when the whole text is set at once.
QString whole_set(const std::string &text) {
  QPlainTextEdit fresh;
  fresh.setPlainText(QString::fromUtf8(platform::dialogs::plain_newlines(text)));
  return fresh.toPlainText();
}

// Runs check in a live main dialog, then ends it.
void in_main_dialog(const std::function<void(HWND)> &check) {
  g_messages.clear();
  g_on_message = nullptr;
  Scenario scenario;
  scenario.then([] { return top_handle() != nullptr; }).act([&] {
    check(top_handle());
    EndDialog(top_handle(), 0);
  });
  DialogBoxParamA(&g_app_instance, MAKEINTRESOURCEA(IDD_DIALOG_MAIN), nullptr, test_proc, 0);
  EXPECT_FALSE(scenario.timed_out());
}

TEST(QtPane, ExtendedTextIsAddedAtTheEndAndShowsAsAWholeSet) {
  struct Case {
    const char *name;
    std::vector<std::string> texts;  // each one the next state of the log
    bool only_added_at_end;          // after the first text
  };
  const Case cases[] = {
      {"log lines", {"\r\nInit", "\r\nInit\r\nok.", "\r\nInit\r\nok.\r\n\tlegend"}, true},
      {"CR LF cut between two texts", {"a\r", "a\r\nb", "a\r\nb\r", "a\r\nb\r\r", "a\r\nb\r\r\n"}, true},
      {"empty texts first", {"", "", "\r\nfirst"}, true},
      {"the same text again", {"\r\nsame", "\r\nsame"}, true},
      {"character cut between two texts", {"\xD0", "\xD0\x9E", "\xD0\x9E" "ab"}, false},
      {"bad byte before the cut", {"bad:\xFF", "bad:\xFF end"}, false},
      {"byte order mark after the cut", {"t", "t\xEF\xBB\xBF" "u"}, false},
      {"a text that does not extend", {"\r\nabc", "\r\nabd"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    in_main_dialog([&](HWND dialog) {
      QPlainTextEdit *pane = pane_of(dialog);
      int removed = 0;
      QObject::connect(pane->document(), &QTextDocument::contentsChange,
                       [&](int, int chars_removed, int) { removed += chars_removed; });
      for (size_t i = 0; i < c.texts.size(); ++i) {
        if (i == 1) removed = 0;
        ASSERT_EQ(SetDlgItemTextA(dialog, IDC_EDIT_LOG, c.texts[i].c_str()), TRUE);
        EXPECT_EQ(pane->toPlainText(), whole_set(c.texts[i])) << "after text " << i;
      }
      if (c.only_added_at_end) {
        EXPECT_EQ(removed, 0) << "the document was set anew";
      }
    });
  }
}

TEST(QtPane, OperatorEditIsReplacedByTheNextTextAndNotUndoneIntoIt) {
  in_main_dialog([](HWND dialog) {
    QPlainTextEdit *pane = pane_of(dialog);
    SetDlgItemTextA(dialog, IDC_EDIT_LOG, "\r\nfirst");
    pane->setFocus();
    pane->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane, " typed");
    SetDlgItemTextA(dialog, IDC_EDIT_LOG, "\r\nfirst\r\nsecond");
    EXPECT_EQ(pane->toPlainText(), "\nfirst\nsecond");
    SetDlgItemTextA(dialog, IDC_EDIT_LOG, "\r\nfirst\r\nsecond\r\nthird");
    EXPECT_EQ(pane->toPlainText(), "\nfirst\nsecond\nthird");
    // Undo is the operator's own: it never takes back the program's lines.
    QTest::keyClick(pane, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane->toPlainText(), "\nfirst\nsecond\nthird");
    char back[64];
    GetDlgItemTextA(dialog, IDC_EDIT_LOG, back, sizeof back);
    EXPECT_STREQ(back, "\r\nfirst\r\nsecond\r\nthird");
  });
}

// The edit messages the log pane is appended with: the selection becomes the
// new text, and the widget shows what setting the whole text would show.
TEST(QtPane, ReplacingTheSelectionChangesTheTextThere) {
  struct Case {
    const char *name;
    const char *before;
    WPARAM start;
    LPARAM end;
    const char *added;
    const char *after;
    const char *then;  // after "+" is added too: the caret follows the text added
  };
  const Case cases[] = {
      {"added at the end", "\r\nInit", 6, 6, "\r\nok.", "\r\nInit\r\nok.", "\r\nInit\r\nok.+"},
      {"a position past the end is the end", "\r\nInit", 500, 500, "\r\nok.", "\r\nInit\r\nok.", "\r\nInit\r\nok.+"},
      {"-1 ends the selection at the end", "abc\r\ndef", 1, -1, "X", "aX", "aX+"},
      {"start and end either way round", "abcdef", 4, 2, "X", "abXef", "abX+ef"},
      {"an empty text removes the selection", "ab\r\ncd", 2, 4, "", "abcd", "ab+cd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    in_main_dialog([&](HWND dialog) {
      SetDlgItemTextA(dialog, IDC_EDIT_LOG, c.before);
      SendDlgItemMessageA(dialog, IDC_EDIT_LOG, EM_SETSEL, c.start, c.end);
      SendDlgItemMessageA(dialog, IDC_EDIT_LOG, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(c.added));
      char text[64];
      GetDlgItemTextA(dialog, IDC_EDIT_LOG, text, sizeof text);
      EXPECT_STREQ(text, c.after);
      EXPECT_EQ(pane_of(dialog)->toPlainText(), whole_set(c.after));
      SendDlgItemMessageA(dialog, IDC_EDIT_LOG, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("+"));
      GetDlgItemTextA(dialog, IDC_EDIT_LOG, text, sizeof text);
      EXPECT_STREQ(text, c.then);
    });
  }
}

// ---- Print_Log into the Qt pane ------------------------------------------

QString shown_log() { return QString::fromUtf8(platform::dialogs::plain_newlines(log_buffer)); }

DWORD Log_FromWorker(LPVOID) {
  for (int i = 0; i < 50; ++i) Print_Log(("\r\nworker line " + std::to_string(i)).c_str());
  return 0;
}

TEST(QtPane, PrintLogKeepsThePaneEqualToTheLogAndTheTitleCounts) {
  in_main_dialog([](HWND dialog) {
    QPlainTextEdit *pane = pane_of(dialog);
    memset(log_buffer, 0, sizeof log_buffer);
    hWnd_Main = dialog;
    Print_Log("\r\nIDC_BUTTON_EMVINIT");
    EXPECT_EQ(pane->toPlainText(), shown_log());

    // A worker's lines come through the UI thread, which serves them while
    // it waits for the worker.
    HANDLE worker = CreateThread(nullptr, 0, Log_FromWorker, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
    CloseHandle(worker);
    EXPECT_EQ(pane->toPlainText(), shown_log());

    pane->setFocus();
    QTest::keyClicks(pane, "operator");
    Print_Log("\r\nafter the edit");
    EXPECT_EQ(pane->toPlainText(), shown_log());

    std::string filler(LOG_BUFFER_SIZE - 1 - strlen(log_buffer), 'x');
    Print_Log(filler.c_str());
    QString full = pane->toPlainText();
    EXPECT_EQ(full, shown_log());
    Print_Log("\r\nnot shown 1");
    Print_Log("\r\nnot shown 2");
    QString title = pane->window()->windowTitle();
    EXPECT_TRUE(title.startsWith("Dialog Main - log pane full: ")) << title.toStdString();
    EXPECT_TRUE(title.endsWith(" messages not shown")) << title.toStdString();
    EXPECT_EQ(pane->toPlainText(), full) << "a dropped message refreshed the pane";
    hWnd_Main = nullptr;
  });
}

}  // namespace
