// sd-bus, from libsystemd, loaded when a notice is first shown: every other run of kzr starts
// without it and the libraries it brings (compression, crypto), and a system without it still
// runs kzr, whose notices then go unsaid.
#pragma once

#include <systemd/sd-bus.h>

namespace kzr::notify {

struct SdBusLibrary {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_close_unref) close_unref;
  decltype(&sd_bus_message_new_method_call) message_new_method_call;
  decltype(&sd_bus_message_append) message_append;
  decltype(&sd_bus_message_ref) message_ref;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_message_is_method_error) message_is_method_error;
  decltype(&sd_bus_message_enter_container) message_enter_container;
  decltype(&sd_bus_message_read) message_read;
  decltype(&sd_bus_call_async) call_async;
  decltype(&sd_bus_slot_unref) slot_unref;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_wait) wait;
};

// The library's functions, or null where it or one of them cannot be loaded.
const SdBusLibrary* sdBus();

}  // namespace kzr::notify
