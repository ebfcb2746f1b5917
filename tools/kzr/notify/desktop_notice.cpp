#include "notify/desktop_notice.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "notify/sd_bus_library.h"

namespace kzr::notify {

namespace {

constexpr char SERVICE[] = "org.freedesktop.Notifications";
constexpr char OBJECT[] = "/org/freedesktop/Notifications";
// The desktop entry and icon of the viewer, which the service may show beside the notice.
constexpr char VIEWER_ENTRY[] = "kzr-view";
constexpr std::uint8_t NORMAL_URGENCY = 1;
constexpr std::int32_t SERVICE_DEFAULT_EXPIRY = -1;

struct BusClose {
  // Never flushed: a flush waits for a peer that may not read.
  void operator()(sd_bus* bus) const { sdBus()->close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sdBus()->message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sdBus()->slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

std::uint64_t nowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

Message methodCall(sd_bus* bus, const char* method) {
  sd_bus_message* raw = nullptr;
  if (sdBus()->message_new_method_call(bus, &raw, SERVICE, OBJECT, SERVICE, method) < 0)
    return nullptr;
  return Message(raw);
}

Message notifyCall(sd_bus* bus, const Notice& notice, bool markup) {
  Message call = methodCall(bus, "Notify");
  std::string body = markup ? escapedForMarkup(asUtf8(notice.body)) : asUtf8(notice.body);
  std::string summary = asUtf8(notice.summary);
  if (call == nullptr || sdBus()->message_append(call.get(), "susssasa{sv}i", "kzr view", 0u,
                                                 VIEWER_ENTRY, summary.c_str(), body.c_str(), 0, 2,
                                                 "desktop-entry", "s", VIEWER_ENTRY, "urgency", "y",
                                                 NORMAL_URGENCY, SERVICE_DEFAULT_EXPIRY) < 0)
    return nullptr;
  return call;
}

int onReply(sd_bus_message* reply, void* answer, sd_bus_error*) {
  *static_cast<Message*>(answer) = Message(sdBus()->message_ref(reply));
  return 0;
}

// The answer to `call`, or none by `deadline` (a steady clock's microseconds). Asynchronously,
// on a wait of our own: sd-bus's blocking calls wait out its own timeouts (the
// authentication's is far longer), which a hung bus or service would make the user wait.
Message answerBy(sd_bus* bus, sd_bus_message* call, std::uint64_t deadline) {
  Message answer;
  sd_bus_slot* raw = nullptr;
  std::uint64_t now = nowMicros();
  if (call == nullptr || now >= deadline ||
      sdBus()->call_async(bus, &raw, call, onReply, &answer, deadline - now) < 0)
    return nullptr;
  Slot pending(raw);
  while (answer == nullptr) {
    int processed = sdBus()->process(bus, nullptr);
    if (processed < 0) return nullptr;
    if (processed > 0) continue;
    now = nowMicros();
    if (now >= deadline || sdBus()->wait(bus, deadline - now) < 0) return nullptr;
  }
  if (sdBus()->message_is_method_error(answer.get(), nullptr)) return nullptr;
  return answer;
}

// Whether the service reads markup in a body; one that does not shows it as it is.
bool readsMarkup(sd_bus* bus, std::uint64_t deadline) {
  Message call = methodCall(bus, "GetCapabilities");
  Message answer = answerBy(bus, call.get(), deadline);
  if (answer == nullptr || sdBus()->message_enter_container(answer.get(), 'a', "s") < 0)
    return true;  // no answer to this: the notice will have none either
  const char* capability = nullptr;
  while (sdBus()->message_read(answer.get(), "s", &capability) > 0) {
    if (std::string(capability) == "body-markup") return true;
  }
  return false;
}

}  // namespace

bool showOnDesktop(const Notice& notice, std::chrono::milliseconds bound) {
  if (sdBus() == nullptr) return false;
  std::uint64_t deadline = nowMicros() + static_cast<std::uint64_t>(bound.count()) * 1000;
  sd_bus* raw = nullptr;
  if (sdBus()->open_user(&raw) < 0) return false;
  Bus bus(raw);
  bool markup = readsMarkup(raw, deadline);
  Message call = notifyCall(raw, notice, markup);
  return answerBy(raw, call.get(), deadline) != nullptr;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
std::size_t sequenceAt(const std::string& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

}  // namespace

std::string asUtf8(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = sequenceAt(text, at);
    if (length == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escaped;
      length = 1;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

std::string escapedForMarkup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace kzr::notify
