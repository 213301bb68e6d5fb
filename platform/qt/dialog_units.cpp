// Dialog units to pixels by the rule dialog templates were laid out for.
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QString>

#include <cmath>
#include <cstring>

#include "platform/dialogs/text_utils.h"
#include "platform/qt/qt_backend.h"

namespace platform::qt {

namespace {

constexpr const char *kShellDialogFace = "MS Shell Dlg";
// Metric-compatible with the shell dialog face and packaged for Linux.
constexpr const char *kShellDialogStandIn = "Liberation Sans";
constexpr int kScreenDpi = 96;
constexpr int kPointsPerInch = 72;

}  // namespace

QFont dialog_font(const DialogTemplate &tpl) {
  bool shell_face = !tpl.font_face || std::strncmp(tpl.font_face, kShellDialogFace, std::strlen(kShellDialogFace)) == 0;
  QFont font(QString::fromUtf8(shell_face ? kShellDialogStandIn : tpl.font_face));
  // Pixel sizes as on a 96 dpi screen: 8 points are 11 pixels.
  font.setPixelSize(dialogs::mul_div(tpl.font_points > 0 ? tpl.font_points : 8, kScreenDpi, kPointsPerInch));
  font.setWeight(static_cast<QFont::Weight>(tpl.font_weight > 0 ? tpl.font_weight : 400));
  return font;
}

BaseUnits dialog_base_units(const QFont &font) {
  QFontMetrics metrics(font);
  // The average width of the 52 letters, each measured alone (no kerning),
  // rounded the way the original system rounds it.
  int total = 0;
  for (char c = 'A'; c <= 'Z'; ++c)
    total += metrics.horizontalAdvance(QChar(c)) + metrics.horizontalAdvance(QChar(c - 'A' + 'a'));
  // The height as the original system measures it: ascent and descent each
  // rounded up (Qt rounds them to the nearest, one pixel short for 11 px).
  QFontMetricsF exact(font);
  int height = static_cast<int>(std::ceil(exact.ascent()) + std::ceil(exact.descent()));
  return BaseUnits{((total / 26) + 1) / 2, height};
}

QRect control_rect(const ControlTemplate &control, BaseUnits units) {
  return QRect(dialogs::mul_div(control.x, units.x, 4), dialogs::mul_div(control.y, units.y, 8),
               dialogs::mul_div(control.cx, units.x, 4), dialogs::mul_div(control.cy, units.y, 8));
}

QSize dialog_client_size(const DialogTemplate &tpl, BaseUnits units) {
  return QSize(dialogs::mul_div(tpl.cx, units.x, 4), dialogs::mul_div(tpl.cy, units.y, 8));
}

}  // namespace platform::qt
