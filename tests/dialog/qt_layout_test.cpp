// The console's dialogs as Qt draws them: font, pixel layout, text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <cstring>
#include <string>

#include "app/resource.h"
#include "app/templates.h"
#include "platform/qt/qt_backend.h"
#include "qt_scenario.h"

namespace {

using namespace dialog_test;

// Opens the app dialog from its template id with test_proc as the procedure and blocks in the
// modal loop until EndDialog. The result is the value EndDialog was given: 0 from the helper
// below, or kWatchdogResult if the scenario's time limit ends the dialog.
INT_PTR open_app_dialog(int template_id) {
  return DialogBoxParamA(&g_app_instance, MAKEINTRESOURCEA(template_id), nullptr, test_proc, 0);
}

// Runs check on the dialog once it is up, then ends it.
void with_open_dialog(int template_id, const std::function<void(HWND)> &check) {
  // Clears the message log and handler that earlier tests may have left behind. As a result,
  // test_proc records only this dialog's messages and answers 0 to each one.
  g_messages.clear();
  g_on_message = nullptr;
  Scenario scenario;
  // The scenario's timer keeps ticking inside the modal loop that open_app_dialog enters below.
  // That lets the wait for a top dialog and the check both run while the dialog is live. The
  // scenario must exist before the blocking call.
  scenario.then([] { return top_handle() != nullptr; }).act([&] {
    HWND dialog = top_handle();
    check(dialog);
    // Ending the dialog from inside the action makes DialogBoxParamA return 0, which the
    // expectation below requires.
    EndDialog(dialog, 0);
  });
  EXPECT_EQ(open_app_dialog(template_id), 0);
  // finished() shows that the check really ran. timed_out() would mean the watchdog had to close
  // the dialog.
  EXPECT_TRUE(scenario.finished());
  EXPECT_FALSE(scenario.timed_out());
}

// One control's expected geometry in dialog-window pixels, plus its caption as UTF-8 bytes, which
// is compared only for push buttons.
struct ExpectedControl {
  int id;
  QRect pixels;  // dialog units through base 6 x 13, rounded as MulDiv
  const char *caption;
};

// Under the usual mapping of x*6/4 and y*13/8, a 50 by 14 unit button becomes 75 by 23 pixels,
// since 14*13/8 = 22.75 rounds up. Here OK and Cancel share a bottom row, five buttons stack in
// the left column, and the log pane fills the rest.
const ExpectedControl kMainLayout[] = {
    {IDOK, {308, 262, 75, 23}, "\xD0\x9E\xD0\x9A"},
    {IDCANCEL, {389, 262, 75, 23}, "Отмена"},
    {IDC_BUTTON_EMVINIT, {11, 11, 75, 23}, "Emv init"},
    {IDC_BUTTON_EMVSTART, {11, 36, 75, 23}, "Emv Start"},
    {IDC_BUTTON_GET_CRYPT_PIN, {11, 62, 75, 23}, "Get Crypt PIN"},
    {IDC_BUTTON_GET_AMOUNT, {11, 89, 75, 23}, "Get Amount"},
    {IDC_BUTTON_EMVUNINIT, {11, 115, 75, 23}, "Emv UnInit"},
    {IDC_EDIT_LOG, {101, 11, 363, 245}, ""},
};

// Both entry dialogs share this layout: the same OK and Cancel row, with one wide input line above
// it.
const ExpectedControl kEntryLayout[] = {
    {IDOK, {308, 262, 75, 23}, "\xD0\x9E\xD0\x9A"},
    {IDCANCEL, {389, 262, 75, 23}, "Отмена"},
    {IDC_EDIT_INPUT, {11, 11, 453, 23}, ""},
};

// A missing control ends only this helper, because ASSERT returns from the void function, and the
// test goes on. Captions are compared only when the widget is a QPushButton, so the empty captions
// of edit controls are never checked.
void expect_layout(HWND dialog, const ExpectedControl *expected, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    QWidget *widget = control(dialog, expected[i].id);
    ASSERT_NE(widget, nullptr) << expected[i].id;
    EXPECT_EQ(widget->geometry(), expected[i].pixels) << "control " << expected[i].id;
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
      EXPECT_EQ(button->text(), QString::fromUtf8(expected[i].caption));
    }
  }
}

// QFontInfo reports the font actually resolved, not the one requested, so a missing family fails
// here. The base units taken from the window font must be 6 by 13, the values the pixel tables
// depend on.
TEST(QtLayout, ShellDialogFontIsLiberationSansWithBase6By13) {
  with_open_dialog(IDD_DIALOG_MAIN, [](HWND dialog) {
    QWidget *window = platform::qt::dialog_window(dialog);
    QFontInfo drawn(control(dialog, IDC_BUTTON_EMVINIT)->font());
    EXPECT_EQ(drawn.family(), "Liberation Sans");
    EXPECT_EQ(drawn.pixelSize(), 11);
    platform::qt::BaseUnits units = platform::qt::dialog_base_units(window->font());
    EXPECT_EQ(units.x, 6);
    EXPECT_EQ(units.y, 13);
    EXPECT_EQ(window->size(), QSize(474, 296));
  });
}

// Besides the pixel table, the log pane must neither wrap nor hide its scroll bars, and OK must be
// the default button.
TEST(QtLayout, MainDialogControlsInPixels) {
  with_open_dialog(IDD_DIALOG_MAIN, [](HWND dialog) {
    EXPECT_EQ(platform::qt::dialog_window(dialog)->windowTitle(), "Dialog Main");
    expect_layout(dialog, kMainLayout, std::size(kMainLayout));
    auto *pane = qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(qobject_cast<QPushButton *>(control(dialog, IDOK))->isDefault());
  });
}

// Each entry template is opened in turn, each in its own modal loop. The lambda captures c by
// reference, and the dialog is closed before the loop moves on to the next case.
TEST(QtLayout, EntryDialogsControlsInPixels) {
  struct Case {
    int template_id;
    const char *caption;
  };
  for (Case c : {Case{IDD_DIALOG_GET_AMOUNT, "Dialog Get Amount"}, Case{IDD_DIALOG_GET_CRYPT_PIN, "Dialog Get Crypt PIN"}}) {
    with_open_dialog(c.template_id, [&](HWND dialog) {
      QWidget *window = platform::qt::dialog_window(dialog);
      EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.caption));
      EXPECT_EQ(window->size(), QSize(474, 296));
      expect_layout(dialog, kEntryLayout, std::size(kEntryLayout));
      EXPECT_NE(qobject_cast<QLineEdit *>(control(dialog, IDC_EDIT_INPUT)), nullptr);
    });
  }
}

// The text holds CR LF, a lone CR, a lone LF and the byte 0xFF. The widget shows each break as one
// newline and the bad byte as whatever fromUtf8 makes of it. GetDlgItemTextA must still return the
// original bytes unchanged.
TEST(QtText, PaneShowsLineBreaksAndBadBytesButKeepsExactBytes) {
  with_open_dialog(IDD_DIALOG_MAIN, [](HWND dialog) {
    const char *bytes = "\r\nInit\r\nok\rlone\nnl bad:\xFF end";
    ASSERT_EQ(SetDlgItemTextA(dialog, IDC_EDIT_LOG, bytes), TRUE);
    auto *pane = qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG));
    EXPECT_EQ(pane->toPlainText(), QString::fromUtf8("\nInit\nok\nlone\nnl bad:\xEF\xBF\xBD end"));
    char back[64];
    // The text is 28 bytes and back holds 64, so nothing is cut. The count returned excludes the
    // terminator.
    EXPECT_EQ(GetDlgItemTextA(dialog, IDC_EDIT_LOG, back, sizeof back), std::strlen(bytes));
    EXPECT_STREQ(back, bytes);
  });
}

TEST(QtText, PaneScrollsToTheNewestLine) {
  with_open_dialog(IDD_DIALOG_MAIN, [](HWND dialog) {
    std::string log;
    for (int i = 0; i < 200; ++i)
      log += "\r\nline " + std::to_string(i) + std::string(i == 5 ? 300 : 0, '-');
    SetDlgItemTextA(dialog, IDC_EDIT_LOG, log.c_str());
    auto *pane = qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG));
    QScrollBar *vertical = pane->verticalScrollBar();
    EXPECT_GT(vertical->maximum(), 0);
    EXPECT_EQ(vertical->value(), vertical->maximum());
    EXPECT_EQ(pane->horizontalScrollBar()->value(), 0);
  });
}

TEST(QtText, GetDlgItemTextCutsOnCharacterBoundaries) {
  struct Case {
    int size;
    const char *expected;
  };
  // "ОК" + "ab": 2 + 2 + 2 bytes.
  const Case cases[] = {{1, ""}, {2, ""}, {3, "\xD0\x9E"}, {4, "\xD0\x9E"}, {5, "\xD0\x9E\xD0\x9A"}, {7, "\xD0\x9E\xD0\x9A" "ab"}};
  // The size passed includes room for the terminator, and a cut never splits a two-byte character.
  // Sizes 1 and 2 leave at most one byte, so the result is empty. Sizes 3 and 4 fit only the first
  // character, size 5 fits both characters, and size 7 fits everything.
  with_open_dialog(IDD_DIALOG_GET_AMOUNT, [&](HWND dialog) {
    SetDlgItemTextA(dialog, IDC_EDIT_INPUT, "\xD0\x9E\xD0\x9A" "ab");
    for (const Case &c : cases) {
      char buffer[16];
      std::memset(buffer, '#', sizeof buffer);
      // The buffer is prefilled with '#', so any byte written at index size or beyond shows up in
      // the last expectation.
      UINT copied = GetDlgItemTextA(dialog, IDC_EDIT_INPUT, buffer, c.size);
      EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
      EXPECT_EQ(copied, std::strlen(c.expected)) << "size " << c.size;
      EXPECT_EQ(buffer[c.size], '#') << "wrote past size " << c.size;
    }
    // An unknown control id must make SetDlgItemTextA return FALSE.
    EXPECT_EQ(SetDlgItemTextA(dialog, 4242, "no such control"), FALSE);
  });
}

// Ctrl+A selects the seeded digits so the typed "98" replaces them. The two-byte character comes
// as a key press with no key code but with text, and must read back as its UTF-8 bytes after the
// digits.
TEST(QtText, OperatorTypingReachesGetDlgItemText) {
  with_open_dialog(IDD_DIALOG_GET_AMOUNT, [](HWND dialog) {
    SetDlgItemTextA(dialog, IDC_EDIT_INPUT, "1234500");
    QWidget *edit = control(dialog, IDC_EDIT_INPUT);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "98");
    // Non-ASCII text arrives as text events, as an input method sends it.
    QKeyEvent cyrillic(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xD0\x96"));
    QApplication::sendEvent(edit, &cyrillic);
    char buffer[32];
    GetDlgItemTextA(dialog, IDC_EDIT_INPUT, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "98\xD0\x96");
  });
}

// The pane shows single newlines, yet after the operator types at the end, GetDlgItemTextA must
// still return CR LF pairs around the original lines.
TEST(QtText, OperatorEditsInThePaneKeepCrLf) {
  with_open_dialog(IDD_DIALOG_MAIN, [](HWND dialog) {
    SetDlgItemTextA(dialog, IDC_EDIT_LOG, "\r\nfirst\r\nsecond");
    auto *pane = qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG));
    pane->setFocus();
    pane->moveCursor(QTextCursor::End);
    QTest::keyClicks(pane, "!");
    char buffer[64];
    GetDlgItemTextA(dialog, IDC_EDIT_LOG, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "\r\nfirst\r\nsecond!");
  });
}

// Dark pixels inside a button: its caption was really drawn.
int dark_pixels(const QImage &image, const QRect &area) {
  // QRect bottom() and right() are inclusive, so the edge rows and columns are counted. A pixel
  // counts as dark when its gray value is below 100.
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      count += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
  return count;
}

// Each dialog is filled with sample text, grabbed, and saved under SCREENSHOT_DIR. More than 10
// dark pixels must lie inside OK and inside the text control. The text control's area is first
// shrunk by 3 pixels on each side so its border is left out.
TEST(QtScreenshots, EachAppDialogIsDrawnWithReadableText) {
  struct Case {
    int template_id;
    const char *file;
    int text_id;
    const char *text;
  };
  const Case cases[] = {
      {IDD_DIALOG_MAIN, "main.png", IDC_EDIT_LOG,
       "\r\nIDC_BUTTON_EMVINIT\r\nInit_EMVKernel() ok.\r\nStart Emv Kernel...\r\nPlease insert card\r\n"},
      {IDD_DIALOG_GET_AMOUNT, "get_amount.png", IDC_EDIT_INPUT, "1234500"},
      {IDD_DIALOG_GET_CRYPT_PIN, "get_crypt_pin.png", IDC_EDIT_INPUT, "5C0E9A7B3D1F2468"},
  };
  for (const Case &c : cases) {
    with_open_dialog(c.template_id, [&](HWND dialog) {
      SetDlgItemTextA(dialog, c.text_id, c.text);
      QImage image = platform::qt::dialog_window(dialog)->grab().toImage();
      ASSERT_FALSE(image.isNull());
      EXPECT_TRUE(image.save(QString(SCREENSHOT_DIR "/") + c.file)) << c.file;
      // Scaled by the grab's device pixel ratio, which is 1 offscreen.
      EXPECT_GT(dark_pixels(image, control(dialog, IDOK)->geometry()), 10) << c.file;
      EXPECT_GT(dark_pixels(image, control(dialog, c.text_id)->geometry().adjusted(3, 3, -3, -3)), 10) << c.file;
    });
  }
}

}  // namespace
