/*
 * Hands the console's dialog templates and WinMain to the platform layer.
 */
#include "app/templates.h"
#include "platform/winapi.h"

int main(int argc, char **argv) {
  return PlatformMain(argc, argv, &g_app_instance, WinMain);
}
