// Qt widgets for the dialog model. The model keeps every control's exact
// 8-bit text; the widgets show it and report the operator's edits back.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <cstdio>

#include "platform/dialogs/dialog_model.h"
#include "platform/dialogs/text_utils.h"
#include "platform/qt/qt_backend.h"
#include "platform/ui_thread.h"

namespace platform::qt {

namespace {

using dialogs::Control;
using dialogs::Dialog;

constexpr const char *kControlIdProperty = "control_id";

QString to_display(const std::string &text) { return QString::fromUtf8(dialogs::plain_newlines(text)); }

// A multi-line edit's lines end in CR LF, as the 8-bit text has them.
std::string from_multiline_display(const QString &text) {
  std::string bytes = text.toUtf8().toStdString();
  std::string out;
  for (char c : bytes)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The log pane. A log only grows, so when the model's new text extends what
// the widget shows and the operator has not edited it since, only the new
// part is added: setting the whole text re-lays out the whole document,
// which costs more with every line. Any other text is set whole.
class PaneEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

  void show_bytes(const std::string &text) {
    if (!append_new_part(text)) {
      setPlainText(to_display(text));
      shown_ = text;
    }
    in_step_ = true;
    // Newest text in view: the last line, from its start.
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(0);
  }

  void operator_edited() { in_step_ = false; }

 private:
  bool append_new_part(const std::string &text) {
    if (!in_step_ || !text.starts_with(shown_))
      return false;
    std::string_view added = std::string_view(text).substr(shown_.size());
    if (!joins_cleanly(added))
      return false;
    std::string_view rest = added;
    // A CR LF cut between two texts is one line break, shown for the CR.
    if (!shown_.empty() && shown_.back() == '\r' && rest.starts_with('\n'))
      rest.remove_prefix(1);
    if (!rest.empty()) {
      QTextCursor end(document());
      end.movePosition(QTextCursor::End);
      // The program's text is not the operator's to undo, as after setPlainText.
      document()->setUndoRedoEnabled(false);
      end.insertText(to_display(std::string(rest)));
      document()->setUndoRedoEnabled(true);
    }
    shown_.append(added);
    return true;
  }

  // Decoding two parts apart gives what decoding them together gives only
  // when the cut is not inside (or next to) a multi-byte character.
  bool joins_cleanly(std::string_view added) const {
    return added.empty() || ((shown_.empty() || is_ascii(shown_.back())) && is_ascii(added.front()));
  }

  std::string shown_;     // the model's text the widget shows while in step
  bool in_step_ = false;  // the widget still shows exactly shown_
};

bool is_enter(const QKeyEvent &event) { return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter; }

class DialogWindow : public QDialog {
 public:
  DialogWindow(HWND handle, QWidget *owner) : QDialog(owner), handle_(handle) {}

  QEventLoop *loop = nullptr;
  int default_id = IDOK;
  bool updating = false;  // set while the program changes a control's text

  // The operator's command: goes to the dialog procedure, which decides.
  void press(int control_id) {
    if (Dialog *dialog = dialogs::find_dialog(handle_))
      dialogs::send_command(*dialog, control_id);
  }

  // Enter goes to the focused push button, else to the default one.
  void press_enter() {
    auto *button = qobject_cast<QPushButton *>(focusWidget());
    press(button ? button->property(kControlIdProperty).toInt() : default_id);
  }

 protected:
  void keyPressEvent(QKeyEvent *event) override {
    bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && is_enter(*event))
      press_enter();
    else if (plain && event->key() == Qt::Key_Escape)
      press(IDCANCEL);
    else
      QDialog::keyPressEvent(event);
  }

  // The close box asks the procedure; the window never closes by itself.
  void closeEvent(QCloseEvent *event) override {
    event->ignore();
    press(IDCANCEL);
  }

  void reject() override { press(IDCANCEL); }

  bool eventFilter(QObject *watched, QEvent *event) override {
    // A multi-line edit does not take Enter: it is the dialog's.
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit *>(watched)) {
      auto *key = static_cast<QKeyEvent *>(event);
      if (is_enter(*key) && !(key->modifiers() & Qt::ControlModifier)) {
        press_enter();
        return true;
      }
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  HWND handle_;
};

DialogWindow *window_of(Dialog &dialog) { return static_cast<DialogWindow *>(dialog.window); }

QWidget *make_button(DialogWindow *window, const ControlTemplate &tpl) {
  auto *button = new QPushButton(window);
  button->setAutoDefault(true);
  if (tpl.kind == ControlKind::DefPushButton) {
    button->setDefault(true);
    window->default_id = tpl.id;
  }
  QObject::connect(button, &QPushButton::clicked, window, [window, id = tpl.id] { window->press(id); });
  return button;
}

QWidget *make_line_edit(DialogWindow *window, HWND handle, const ControlTemplate &tpl) {
  auto *edit = new QLineEdit(window);
  QObject::connect(edit, &QLineEdit::textEdited, window, [handle, id = tpl.id](const QString &text) {
    Dialog *dialog = dialogs::find_dialog(handle);
    if (Control *control = dialog ? dialogs::find_control(*dialog, id) : nullptr)
      dialogs::set_control_text(*control, text.toUtf8().toStdString());
  });
  return edit;
}

QWidget *make_multiline_edit(DialogWindow *window, HWND handle, const ControlTemplate &tpl) {
  auto *edit = new PaneEdit(window);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setTabChangesFocus(true);
  edit->installEventFilter(window);
  QObject::connect(edit, &QPlainTextEdit::textChanged, window, [window, edit, handle, id = tpl.id] {
    if (window->updating)
      return;
    edit->operator_edited();
    Dialog *dialog = dialogs::find_dialog(handle);
    if (Control *control = dialog ? dialogs::find_control(*dialog, id) : nullptr)
      dialogs::set_control_text(*control, from_multiline_display(edit->toPlainText()));
  });
  return edit;
}

QWidget *make_control(DialogWindow *window, HWND handle, const ControlTemplate &tpl) {
  switch (tpl.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton: return make_button(window, tpl);
    case ControlKind::Edit: return make_line_edit(window, handle, tpl);
    case ControlKind::MultiLineEdit: return make_multiline_edit(window, handle, tpl);
    case ControlKind::Static: break;
  }
  auto *label = new QLabel(window);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void show_text(QWidget *widget, const std::string &text) {
  if (auto *pane = dynamic_cast<PaneEdit *>(widget)) {
    pane->show_bytes(text);
    return;
  }
  QString shown = to_display(text);
  if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
    edit->setText(shown);
  } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
    button->setText(shown);
  } else if (auto *label = qobject_cast<QLabel *>(widget)) {
    label->setText(shown);
  }
}

QWidget *find_control_widget(DialogWindow *window, int control_id) {
  for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
    if (child->property(kControlIdProperty).toInt() == control_id)
      return child;
  return nullptr;
}

QWidget *owner_window(HWND owner) {
  Dialog *dialog = owner ? dialogs::find_dialog(owner) : dialogs::top_dialog();
  return dialog ? window_of(*dialog) : nullptr;
}

class QtBackend : public dialogs::Backend {
 public:
  void create_window(Dialog &dialog) override {
    auto *window = new DialogWindow(dialog.handle, owner_window(dialog.owner));
    dialog.window = window;
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    window->setWindowTitle(QString::fromUtf8(dialog.title));
    QFont font = dialog_font(*dialog.tpl);
    BaseUnits units = dialog_base_units(font);
    window->setFont(font);
    window->setFixedSize(dialog_client_size(*dialog.tpl, units));
    // Created in template order, which Qt takes as the tab order too.
    for (Control &control : dialog.controls) {
      QWidget *widget = make_control(window, dialog.handle, *control.tpl);
      widget->setProperty(kControlIdProperty, control.tpl->id);
      widget->setGeometry(control_rect(*control.tpl, units));
      show_text(widget, control.text);
    }
  }

  void show_window(Dialog &dialog) override {
    DialogWindow *window = window_of(dialog);
    // Not centred: at the top left of the owner's client area, or of the screen.
    QWidget *owner = window->parentWidget();
    window->move(owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0));
    // The owner takes no input while this dialog is open.
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    if (!dialog.controls.empty())
      if (QWidget *first = find_control_widget(window, dialog.controls.front().tpl->id))
        first->setFocus();
  }

  void run_modal(Dialog &dialog) override {
    DialogWindow *window = window_of(dialog);
    QEventLoop loop;
    window->loop = &loop;
    while (!dialog.ending)
      loop.exec(QEventLoop::DialogExec);
    window->loop = nullptr;
  }

  // Deferred: EndDialog takes effect once the current message is handled,
  // and ending inside the show handling must not stop a loop not yet run.
  void end_requested(HWND handle) override {
    QMetaObject::invokeMethod(
        qApp,
        [handle] {
          Dialog *dialog = dialogs::find_dialog(handle);
          if (dialog && dialog->window && window_of(*dialog)->loop)
            window_of(*dialog)->loop->exit();
        },
        Qt::QueuedConnection);
  }

  void destroy_window(Dialog &dialog) override {
    DialogWindow *window = window_of(dialog);
    dialog.window = nullptr;
    window->hide();
    delete window;
  }

  bool has_widgets() const override { return true; }

  // Only the UI thread changes texts here, so it reads them without the lock.
  void text_changed(Dialog &dialog, Control &control) override {
    DialogWindow *window = window_of(dialog);
    if (!window)
      return;
    window->updating = true;
    if (QWidget *widget = find_control_widget(window, control.tpl->id))
      show_text(widget, control.text);
    window->updating = false;
  }

  void title_changed(Dialog &dialog) override {
    if (DialogWindow *window = window_of(dialog))
      window->setWindowTitle(QString::fromUtf8(dialog.title));
  }

  void message_box(HWND owner, const std::string &text, const std::string &caption) override {
    if (!platform::ui_is_thread()) {
      // Shut down before it could be shown: the message still gets out.
      if (!dialogs::call_on_ui_thread([this, owner, text, caption] { message_box(owner, text, caption); }))
        std::fputs(dialogs::message_box_line(text, caption).c_str(), stderr);
      return;
    }
    QMessageBox box(QMessageBox::NoIcon, to_display(caption), to_display(text), QMessageBox::Ok, owner_window(owner));
    box.exec();
  }
};

// Without the font Qt would draw the dialogs with no readable text at all.
void check_dialog_font() {
  DialogTemplate probe{};
  probe.font_face = "MS Shell Dlg";
  QFont font = dialog_font(probe);
  if (QFontInfo(font).family() != font.family())
    std::fprintf(stderr, "warning: font %s not found (install fonts-liberation2); dialog text may be unreadable\n",
                 font.family().toUtf8().constData());
}

QtBackend *installed = nullptr;

}  // namespace

void install() {
  check_dialog_font();
  // Calls from other threads may still reach the backend after uninstall.
  if (!installed)
    installed = new QtBackend;
  dialogs::set_backend(installed);
  platform::ui_set_wakeup([] {
    QMetaObject::invokeMethod(qApp, [] { platform::ui_run_pending(); }, Qt::QueuedConnection);
  });
}

void uninstall() {
  platform::ui_set_wakeup([] {});
  dialogs::set_backend(nullptr);
}

QWidget *dialog_window(HWND handle) {
  Dialog *dialog = dialogs::find_dialog(handle);
  return dialog ? window_of(*dialog) : nullptr;
}

QWidget *control_widget(HWND handle, int control_id) {
  Dialog *dialog = dialogs::find_dialog(handle);
  return dialog && dialog->window ? find_control_widget(window_of(*dialog), control_id) : nullptr;
}

}  // namespace platform::qt
