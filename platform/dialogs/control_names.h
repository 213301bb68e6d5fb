// Names a program gives its control ids, so that an operator script can say
// "press IDC_BUTTON_X" instead of a number. IDOK and IDCANCEL are known.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

struct ControlName {
  const char *name;
  int id;
};

// Adds names to the table; returns true so it can initialise a constant.
bool register_control_names(const ControlName *names, size_t count);
std::optional<int> find_control_id(std::string_view name);

}  // namespace platform
