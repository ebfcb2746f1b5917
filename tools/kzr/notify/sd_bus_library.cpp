/*
 * Loads sd-bus at run time and hands out its functions as one table, filled on the first call to
 * sdBus() and shared by every later one. The table is given out complete or not at all, so callers
 * need a single null check.
 */
#include "notify/sd_bus_library.h"

#include <dlfcn.h>

namespace kzr::notify {

namespace {

// The soname the package's dependency names; never unloaded once loaded.
constexpr char LIBRARY[] = "libsystemd.so.0";

template <typename Function>
bool load(void* library, const char* name, Function& function) {
  // The field's own type, taken from the sd-bus header, decides the cast, so a name paired with
  // the wrong field would still compile.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

const SdBusLibrary* loaded() {
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static SdBusLibrary api;
  bool all = load(library, "sd_bus_open_user", api.open_user) &&
             load(library, "sd_bus_close_unref", api.close_unref) &&
             load(library, "sd_bus_message_new_method_call", api.message_new_method_call) &&
             load(library, "sd_bus_message_append", api.message_append) &&
             load(library, "sd_bus_message_ref", api.message_ref) &&
             load(library, "sd_bus_message_unref", api.message_unref) &&
             load(library, "sd_bus_message_is_method_error", api.message_is_method_error) &&
             load(library, "sd_bus_message_enter_container", api.message_enter_container) &&
             load(library, "sd_bus_message_read", api.message_read) &&
             load(library, "sd_bus_call_async", api.call_async) &&
             load(library, "sd_bus_slot_unref", api.slot_unref) &&
             load(library, "sd_bus_process", api.process) && load(library, "sd_bus_wait", api.wait);
  return all ? &api : nullptr;
}

}  // namespace

const SdBusLibrary* sdBus() {
  // Initialised once, even with several threads calling; a null result is kept too, so a failed
  // load is not tried again.
  static const SdBusLibrary* api = loaded();
  return api;
}

}  // namespace kzr::notify
