/*
 * Keeps one table from control names to ids, seeded with IDOK and IDCANCEL, which registrations
 * append to and lookups search in order, both under one mutex.
 */
#include "platform/dialogs/control_names.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/winapi.h"

namespace platform {

namespace {

struct NamedId {
  std::string name;
  int id;
};

// Function-local so that registrations from static initialisers of other
// files find it constructed.
std::vector<NamedId> &name_table() {
  static std::vector<NamedId> table{{"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}};
  return table;
}

// Function-local for the same reason as the table.
std::mutex &table_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool register_control_names(const ControlName *names, size_t count) {
  std::lock_guard<std::mutex> lock(table_mutex());
  for (size_t i = 0; i < count; ++i)
    name_table().push_back(NamedId{names[i].name, names[i].id});
  return true;
}

// Returns the first match, so a name registered twice keeps its earlier id, and IDOK or IDCANCEL
// cannot be given another id.
std::optional<int> find_control_id(std::string_view name) {
  std::lock_guard<std::mutex> lock(table_mutex());
  for (const NamedId &entry : name_table())
    if (entry.name == name)
      return entry.id;
  return std::nullopt;
}

}  // namespace platform
