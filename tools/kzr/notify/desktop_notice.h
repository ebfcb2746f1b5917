// A notice on the desktop: a notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for a user who sees no terminal, such as
// one who opened an archive from a file manager.
#pragma once

#include <chrono>
#include <string>

namespace kzr::notify {

struct Notice {
  std::string summary;  // one short line, the notification's title
  std::string body;     // plain text
};

// The whole exchange, from connecting to the bus to the service's answer: a service that is
// slow to start or hung costs no more than this.
constexpr std::chrono::milliseconds NOTICE_BOUND{2000};

// Shows `notice` and says whether the service took it. No session bus, no service, a service
// that refuses it or does not answer within `bound`: false, and nothing else happens.
bool showOnDesktop(const Notice& notice, std::chrono::milliseconds bound = NOTICE_BOUND);

// `text` as the bus carries it, UTF-8: each byte of no well-formed sequence as \xNN, as kzr
// writes control characters.
std::string asUtf8(const std::string& text);

// `text` with the characters of the services' body markup written as entities, so that a body
// shows as the text it is.
std::string escapedForMarkup(const std::string& text);

}  // namespace kzr::notify
