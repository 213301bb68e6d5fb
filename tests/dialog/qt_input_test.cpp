// What the operator's mouse and keys send, modality, and ending dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "app/resource.h"
#include "app/templates.h"
#include "platform/qt/qt_backend.h"
#include "qt_scenario.h"

namespace {

using namespace dialog_test;

// This blocks until the dialog ends, so each test's checks run in scenario steps while the dialog
// is open.
INT_PTR open_app_dialog(int template_id, HWND owner = nullptr) {
  return DialogBoxParamA(&g_app_instance, MAKEINTRESOURCEA(template_id), owner, test_proc, 0);
}

QWidget *window_of(HWND dialog) { return platform::qt::dialog_window(dialog); }

// A focus_id of 0 sends the key to the dialog window itself.
void key_at(HWND dialog, int focus_id, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget *target = focus_id ? control(dialog, focus_id) : window_of(dialog);
  target->setFocus();
  QTest::keyClick(target, key, modifiers);
}

// A click as the window system delivers it, so modality applies.
void system_click(HWND dialog, int control_id) {
  QWidget *window = window_of(dialog);
  QWidget *button = control(dialog, control_id);
  QPoint at = button->mapTo(window, button->rect().center());
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

class QtInput : public testing::Test {
 protected:
  // g_messages and g_on_message are shared by every test, so they are cleared first and the
  // handler is cleared again afterwards.
  void SetUp() override {
    g_messages.clear();
    g_on_message = nullptr;
  }
  void TearDown() override { g_on_message = nullptr; }
};

// Each action must record exactly one command with its id while the window stays visible. The
// dialog ends only through EndDialog(77), which DialogBoxParamA then returns.
TEST_F(QtInput, EachOperatorActionSendsOneCommandAndNeverClosesByItself) {
  struct Case {
    const char *name;
    int template_id;
    std::function<void(HWND)> act;
    int expected;
  };
  const Case cases[] = {
      {"click Emv init", IDD_DIALOG_MAIN, [](HWND d) { QTest::mouseClick(control(d, IDC_BUTTON_EMVINIT), Qt::LeftButton); },
       IDC_BUTTON_EMVINIT},
      {"click OK", IDD_DIALOG_MAIN, [](HWND d) { QTest::mouseClick(control(d, IDOK), Qt::LeftButton); }, IDOK},
      {"click Cancel", IDD_DIALOG_MAIN, [](HWND d) { QTest::mouseClick(control(d, IDCANCEL), Qt::LeftButton); },
       IDCANCEL},
      {"Enter on the focused OK", IDD_DIALOG_MAIN, [](HWND d) { key_at(d, IDOK, Qt::Key_Return); }, IDOK},
      {"Enter on a focused Emv Start", IDD_DIALOG_MAIN,
       [](HWND d) { key_at(d, IDC_BUTTON_EMVSTART, Qt::Key_Return); }, IDC_BUTTON_EMVSTART},
      {"Space on a focused Emv UnInit", IDD_DIALOG_MAIN,
       [](HWND d) { key_at(d, IDC_BUTTON_EMVUNINIT, Qt::Key_Space); }, IDC_BUTTON_EMVUNINIT},
      {"Enter in the log pane", IDD_DIALOG_MAIN, [](HWND d) { key_at(d, IDC_EDIT_LOG, Qt::Key_Return); }, IDOK},
      {"keypad Enter in the log pane", IDD_DIALOG_MAIN,
       [](HWND d) { key_at(d, IDC_EDIT_LOG, Qt::Key_Enter, Qt::KeypadModifier); }, IDOK},
      {"Enter in the amount field", IDD_DIALOG_GET_AMOUNT, [](HWND d) { key_at(d, IDC_EDIT_INPUT, Qt::Key_Return); },
       IDOK},
      {"Escape in the log pane", IDD_DIALOG_MAIN, [](HWND d) { key_at(d, IDC_EDIT_LOG, Qt::Key_Escape); }, IDCANCEL},
      {"Escape in the crypt PIN field", IDD_DIALOG_GET_CRYPT_PIN,
       [](HWND d) { key_at(d, IDC_EDIT_INPUT, Qt::Key_Escape); }, IDCANCEL},
      {"the close box", IDD_DIALOG_MAIN, [](HWND d) { window_of(d)->close(); }, IDCANCEL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the commands read belong to that case alone.
    g_messages.clear();
    Scenario scenario;
    scenario.then([] { return top_handle() != nullptr; })
        .act([&] { c.act(top_handle()); })
        .act([&] {
          HWND dialog = top_handle();
          EXPECT_EQ(commands_to(dialog), std::vector<int>{c.expected});
          EXPECT_TRUE(window_of(dialog)->isVisible());
          EndDialog(dialog, 77);
        });
    EXPECT_EQ(open_app_dialog(c.template_id), 77);
    EXPECT_FALSE(scenario.timed_out());
  }
}

// In the multi-line pane Return goes to the default button and must not insert a line break.
TEST_F(QtInput, EnterInThePaneDoesNotBreakTheLine) {
  Scenario scenario;
  scenario.then([] { return top_handle() != nullptr; }).act([] {
    HWND dialog = top_handle();
    SetDlgItemTextA(dialog, IDC_EDIT_LOG, "one line");
    key_at(dialog, IDC_EDIT_LOG, Qt::Key_Return);
    EXPECT_EQ(qobject_cast<QPlainTextEdit *>(control(dialog, IDC_EDIT_LOG))->toPlainText(), "one line");
    EndDialog(dialog, 0);
  });
  open_app_dialog(IDD_DIALOG_MAIN);
  EXPECT_FALSE(scenario.timed_out());
}

TEST_F(QtInput, AnOwnedDialogBlocksItsOwnerUntilItEnds) {
  HWND main = nullptr;
  g_on_message = [&](HWND dialog, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message != WM_COMMAND)
      return 0;
    // The child is opened from inside the owner's command handler, so its modal loop runs nested
    // in the owner's.
    if (dialog == main && LOWORD(wparam) == IDC_BUTTON_GET_AMOUNT)
      open_app_dialog(IDD_DIALOG_GET_AMOUNT, main);
    else if (dialog != main && LOWORD(wparam) == IDCANCEL)
      EndDialog(dialog, IDCANCEL);
    return 0;
  };
  Scenario scenario;
  scenario.then([&] { return (main = top_handle()) != nullptr; })
      .act([&] { system_click(main, IDC_BUTTON_GET_AMOUNT); })
      .then([&] { return top_handle() != main; })
      .act([&] {
        HWND child = top_handle();
        EXPECT_EQ(QApplication::activeModalWidget(), window_of(child));
        // The child opens at the owner's top-left corner, in screen coordinates.
        EXPECT_EQ(window_of(child)->frameGeometry().topLeft(), window_of(main)->mapToGlobal(QPoint(0, 0)));
        // While the child is open, a click and an Escape on the owner record nothing: only the
        // earlier GET_AMOUNT is there.
        system_click(main, IDC_BUTTON_EMVINIT);
        QTest::keyClick(window_of(main)->windowHandle(), Qt::Key_Escape);
        EXPECT_EQ(commands_to(main), std::vector<int>{IDC_BUTTON_GET_AMOUNT});
        // Escape in the child's field sends IDCANCEL, and the handler ends the child.
        key_at(child, IDC_EDIT_INPUT, Qt::Key_Escape);
      })
      .then([&] { return top_handle() == main; })
      .act([&] {
        // Once the owned dialog is gone the same click gets through.
        system_click(main, IDC_BUTTON_EMVINIT);
        EXPECT_EQ(commands_to(main), (std::vector<int>{IDC_BUTTON_GET_AMOUNT, IDC_BUTTON_EMVINIT}));
        EndDialog(main, 5);
      });
  EXPECT_EQ(open_app_dialog(IDD_DIALOG_MAIN), 5);
  EXPECT_TRUE(scenario.finished());
  EXPECT_FALSE(scenario.timed_out());
}

// Ending from WM_INITDIALOG means the window is never shown, so no WM_SHOWWINDOW arrives in that
// case.
TEST_F(QtInput, EndDialogFromAnyMessageEndsWithItsResult) {
  struct Case {
    const char *name;
    UINT message;
    bool shown;
  };
  const Case cases[] = {
      {"in WM_INITDIALOG", WM_INITDIALOG, false},
      {"in WM_SHOWWINDOW", WM_SHOWWINDOW, true},
      {"on a button", WM_COMMAND, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    HWND ended = nullptr;
    g_on_message = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
      if (message != c.message)
        return 0;
      ended = dialog;
      EndDialog(dialog, 42);
      // Still alive until the procedure returns; then destroying is harmless.
      EXPECT_EQ(SetDlgItemTextA(dialog, IDC_EDIT_LOG, "last words"), TRUE);
      EXPECT_EQ(DestroyWindow(dialog), TRUE);
      return 1;
    };
    Scenario scenario;
    scenario.then([] { return top_handle() != nullptr; }).act([] {
      QTest::mouseClick(control(top_handle(), IDC_BUTTON_EMVINIT), Qt::LeftButton);
    });
    EXPECT_EQ(open_app_dialog(IDD_DIALOG_MAIN), 42);
    EXPECT_FALSE(scenario.timed_out());
    ASSERT_NE(ended, nullptr);
    bool show_seen = false;
    for (const Message &m : g_messages)
      if (m.message == WM_SHOWWINDOW) {
        show_seen = true;
        EXPECT_EQ(m.wparam, static_cast<WPARAM>(TRUE));
      }
    EXPECT_EQ(show_seen, c.shown);
    // WM_INITDIALOG is always the first message, in every case.
    EXPECT_EQ(g_messages.front().message, static_cast<UINT>(WM_INITDIALOG));
    // Once DialogBoxParamA returns, the handle is dead: no window, and every call on it fails.
    EXPECT_EQ(window_of(ended), nullptr);
    EXPECT_EQ(top_handle(), nullptr);
    EXPECT_EQ(SetDlgItemTextA(ended, IDC_EDIT_LOG, "too late"), FALSE);
    EXPECT_EQ(EndDialog(ended, 1), FALSE);
    EXPECT_EQ(DestroyWindow(ended), FALSE);
  }
}

// An unknown template id and an owner handle that is not a dialog both give -1, and the procedure
// never receives a message.
TEST_F(QtInput, DialogBoxParamRefusesUnknownTemplatesAndOwners) {
  EXPECT_EQ(open_app_dialog(4242), -1);
  EXPECT_EQ(open_app_dialog(IDD_DIALOG_MAIN, reinterpret_cast<HWND>(1)), -1);
  EXPECT_TRUE(g_messages.empty());
}

// MessageBoxA blocks inside the handler, so answer stays 0 while the box is open. The box shows LF
// instead of CRLF, and its OK button yields IDOK.
TEST_F(QtInput, MessageBoxWaitsForTheOperatorsOk) {
  int answer = 0;
  g_on_message = [&](HWND dialog, UINT message, WPARAM wparam, LPARAM) -> INT_PTR {
    if (message == WM_COMMAND && LOWORD(wparam) == IDC_BUTTON_EMVINIT)
      answer = MessageBoxA(dialog, "Missing export\r\nemv_kernelInit", "Init", MB_OK);
    return 0;
  };
  Scenario scenario;
  scenario.then([] { return top_handle() != nullptr; })
      .act([] { QTest::mouseClick(control(top_handle(), IDC_BUTTON_EMVINIT), Qt::LeftButton); })
      .then([] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; })
      .act([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        EXPECT_EQ(box->windowTitle(), "Init");
        EXPECT_EQ(box->text(), "Missing export\nemv_kernelInit");
        EXPECT_EQ(answer, 0);
        box->button(QMessageBox::Ok)->click();
      })
      .then([&] { return answer != 0; })
      .act([&] {
        EXPECT_EQ(answer, IDOK);
        EndDialog(top_handle(), 0);
      });
  open_app_dialog(IDD_DIALOG_MAIN);
  EXPECT_TRUE(scenario.finished());
  EXPECT_FALSE(scenario.timed_out());
}

}  // namespace
