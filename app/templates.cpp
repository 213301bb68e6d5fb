// The console's dialog templates (app/dialogs.inc) as the Linux layer's tables.
#include "app/templates.h"

#include "app/resource.h"
#include "platform/dialogs/control_names.h"

// Style bits of the resource script, kept for reference.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_TABSTOP 0x00010000u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_FIXEDSYS 0x08u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define ES_MULTILINE 0x4u
#define ES_AUTOHSCROLL 0x80u

// Gives the element count of a true array. Applied to a pointer, it would give a wrong count.
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

#include "app/dialogs.inc"

// Expands one control row of dialogs.inc into a ControlTemplate initializer. The trailing comma
// lets the rows follow each other inside a braced list.
#define CONTROL_TEMPLATE(kind, id, caption, x, y, cx, cy, style) {id, ControlKind::kind, caption, x, y, cx, cy, style},

// Builds a per-dialog controls array named after the dialog and a DialogTemplate that points at it
// with its count. Size, font and style come from the shared DIALOG_ macros of dialogs.inc, so
// every dialog gets the same ones.
#define DIALOG_TEMPLATE(name, id, caption, controls)                                 \
  static const ControlTemplate name##_controls[] = {controls(CONTROL_TEMPLATE)};    \
  static const DialogTemplate name = {                                              \
      id, caption, DIALOG_CX, DIALOG_CY, DIALOG_FONT_FACE, DIALOG_FONT_POINTS,      \
      DIALOG_FONT_WEIGHT, DIALOG_STYLE, name##_controls, COUNT_OF(name##_controls)};

// Instantiates every dialog listed in CONSOLE_DIALOGS. DIALOG_ADDRESS walks the same list, so
// app_templates keeps its order.
CONSOLE_DIALOGS(DIALOG_TEMPLATE)

#define DIALOG_ADDRESS(name, id, caption, controls) &name,

static const DialogTemplate *const app_templates[] = {CONSOLE_DIALOGS(DIALOG_ADDRESS)};

// The platform layer receives the template table and its length through this instance.
PlatformInstance g_app_instance = {app_templates, COUNT_OF(app_templates)};

// The names an operator script may use for the console's controls.
static const platform::ControlName control_names[] = {
    {"IDC_BUTTON_EMVINIT", IDC_BUTTON_EMVINIT},
    {"IDC_BUTTON_EMVSTART", IDC_BUTTON_EMVSTART},
    {"IDC_BUTTON_GET_CRYPT_PIN", IDC_BUTTON_GET_CRYPT_PIN},
    {"IDC_BUTTON_GET_AMOUNT", IDC_BUTTON_GET_AMOUNT},
    {"IDC_BUTTON_EMVUNINIT", IDC_BUTTON_EMVUNINIT},
    {"IDC_EDIT_LOG", IDC_EDIT_LOG},
    {"IDC_EDIT_INPUT", IDC_EDIT_INPUT},
};
// The call runs during this file's static initialization. The bool only holds its result.
static const bool control_names_registered = platform::register_control_names(control_names, COUNT_OF(control_names));
