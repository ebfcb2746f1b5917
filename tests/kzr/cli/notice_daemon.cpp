// A stand-in for the desktop's notification service, on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it owns org.freedesktop.Notifications, answers
// GetCapabilities with the capabilities it is given, and writes each Notify call to RECORD as
// one line, its fields apart by tabs: app name, icon, summary, body, the desktop-entry hint,
// the urgency hint, the expiry. With "hang" it answers nothing, as a service that hangs.
//
//   notice_daemon RECORD answer|hang [CAPABILITY...]
//
// It says "ready" on stdout once it owns the name, and runs until it is stopped.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Settings {
  std::string record;
  bool hang = false;
  std::vector<std::string> capabilities;
} settings;

int getCapabilities(sd_bus_message* call, void*, sd_bus_error*) {
  if (settings.hang) return 1;  // handled, and never answered
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
  for (const std::string& capability : settings.capabilities) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", capability.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// The string hints, and the urgency as a number.
void readHints(sd_bus_message* call, std::string& entry, std::string& urgency) {
  if (sd_bus_message_enter_container(call, 'a', "{sv}") < 0) return;
  while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(call, "s", &key);
    const char* type = nullptr;
    sd_bus_message_peek_type(call, nullptr, &type);
    std::string name = key != nullptr ? key : "";
    if (type != nullptr && std::strcmp(type, "s") == 0 && name == "desktop-entry") {
      const char* value = nullptr;
      sd_bus_message_read(call, "v", "s", &value);
      entry = value;
    } else if (type != nullptr && std::strcmp(type, "y") == 0 && name == "urgency") {
      unsigned char value = 0;
      sd_bus_message_read(call, "v", "y", &value);
      urgency = std::to_string(value);
    } else {
      sd_bus_message_skip(call, "v");
    }
    sd_bus_message_exit_container(call);
  }
  sd_bus_message_exit_container(call);
}

int notify(sd_bus_message* call, void*, sd_bus_error*) {
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  unsigned replaces = 0;
  int r = sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body);
  if (r < 0) return r;
  std::string line = std::string(app) + "\t" + icon + "\t" + summary + "\t" + body + "\t";
  sd_bus_message_skip(call, "as");
  std::string entry, urgency;
  readHints(call, entry, urgency);
  int expiry = 0;
  sd_bus_message_read(call, "i", &expiry);
  std::ofstream(settings.record, std::ios::app)
      << line << entry << "\t" << urgency << "\t" << expiry << "\n";
  if (settings.hang) return 1;  // handled, and never answered
  return sd_bus_reply_method_return(call, "u", 1u);
}

const sd_bus_vtable NOTIFICATIONS[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", getCapabilities, 0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  settings.record = argv[1];
  settings.hang = std::string(argv[2]) == "hang";
  settings.capabilities.assign(argv + 3, argv + argc);
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", NOTIFICATIONS, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0)
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
