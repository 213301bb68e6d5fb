// The console's resources: its three dialog templates.
#pragma once

#include "platform/winapi.h"

extern PlatformInstance g_app_instance;
