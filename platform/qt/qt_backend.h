// The Qt widgets backend: real windows built from the dialog templates.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "platform/winapi.h"

class QWidget;

namespace platform::qt {

// Makes Qt widgets the dialog backend of this process; needs a QApplication
// on the calling thread, which must be the UI thread.
void install();
void uninstall();

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct BaseUnits {
  int x;
  int y;
};

// The font a template asks for, as drawn here.
QFont dialog_font(const DialogTemplate &tpl);
BaseUnits dialog_base_units(const QFont &font);
QRect control_rect(const ControlTemplate &control, BaseUnits units);
QSize dialog_client_size(const DialogTemplate &tpl, BaseUnits units);

// The widgets of a live dialog, for tests; null when there is none.
QWidget *dialog_window(HWND dialog);
QWidget *control_widget(HWND dialog, int control_id);

}  // namespace platform::qt
