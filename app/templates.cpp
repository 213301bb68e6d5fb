// The console's dialog templates, as its resource script had them.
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

#define DIALOG_STYLE (DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
#define CHILD_STYLE (WS_CHILD | WS_VISIBLE | WS_TABSTOP)
#define DEFAULT_BUTTON_STYLE (CHILD_STYLE | BS_DEFPUSHBUTTON)
#define BUTTON_STYLE (CHILD_STYLE | BS_PUSHBUTTON)

#define CAPTION_OK "\xD0\x9E\xD0\x9A"  // "ОК" in Cyrillic letters, U+041E U+041A
#define CAPTION_CANCEL "Отмена"

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

static const ControlTemplate main_controls[] = {
    {IDOK, ControlKind::DefPushButton, CAPTION_OK, 205, 161, 50, 14, DEFAULT_BUTTON_STYLE},
    {IDCANCEL, ControlKind::PushButton, CAPTION_CANCEL, 259, 161, 50, 14, BUTTON_STYLE},
    {IDC_BUTTON_EMVINIT, ControlKind::PushButton, "Emv init", 7, 7, 50, 14, BUTTON_STYLE},
    {IDC_BUTTON_EMVSTART, ControlKind::PushButton, "Emv Start", 7, 22, 50, 14, BUTTON_STYLE},
    {IDC_BUTTON_GET_CRYPT_PIN, ControlKind::PushButton, "Get Crypt PIN", 7, 38, 50, 14, BUTTON_STYLE},
    {IDC_BUTTON_GET_AMOUNT, ControlKind::PushButton, "Get Amount", 7, 55, 50, 14, BUTTON_STYLE},
    {IDC_BUTTON_EMVUNINIT, ControlKind::PushButton, "Emv UnInit", 7, 71, 50, 14, BUTTON_STYLE},
    {IDC_EDIT_LOG, ControlKind::MultiLineEdit, "", 67, 7, 242, 151,
     CHILD_STYLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL},
};

// The amount and crypt PIN dialogs share their controls.
static const ControlTemplate entry_controls[] = {
    {IDOK, ControlKind::DefPushButton, CAPTION_OK, 205, 161, 50, 14, DEFAULT_BUTTON_STYLE},
    {IDCANCEL, ControlKind::PushButton, CAPTION_CANCEL, 259, 161, 50, 14, BUTTON_STYLE},
    {IDC_EDIT_INPUT, ControlKind::Edit, "", 7, 7, 302, 14, CHILD_STYLE | WS_BORDER | ES_AUTOHSCROLL},
};

static const DialogTemplate main_dialog = {
    IDD_DIALOG_MAIN, "Dialog Main", 316, 182, "MS Shell Dlg", 8, 400, DIALOG_STYLE,
    main_controls, COUNT_OF(main_controls)};

static const DialogTemplate amount_dialog = {
    IDD_DIALOG_GET_AMOUNT, "Dialog Get Amount", 316, 182, "MS Shell Dlg", 8, 400, DIALOG_STYLE,
    entry_controls, COUNT_OF(entry_controls)};

static const DialogTemplate crypt_pin_dialog = {
    IDD_DIALOG_GET_CRYPT_PIN, "Dialog Get Crypt PIN", 316, 182, "MS Shell Dlg", 8, 400, DIALOG_STYLE,
    entry_controls, COUNT_OF(entry_controls)};

static const DialogTemplate *const app_templates[] = {&main_dialog, &amount_dialog, &crypt_pin_dialog};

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
static const bool control_names_registered = platform::register_control_names(control_names, COUNT_OF(control_names));
