# Read by ctest before it starts any test: no test inherits the caller's display. A test that
# needs an X server is given its own virtual one (the window fixture, the window benchmark's),
# so a run from a desktop terminal opens nothing on the user's screen.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
