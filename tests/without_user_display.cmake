# Read by ctest before it starts any test: no test inherits the caller's display or session bus.
# A test that needs an X server is given its own virtual one (the window fixture, the window
# benchmark's), and one that needs a session bus its own private one, so a run from a desktop
# terminal opens nothing on the user's screen and sends no notification to the user's desktop.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{DBUS_SESSION_BUS_ADDRESS})
# Without an address, the session bus is looked for at $XDG_RUNTIME_DIR/bus.
unset(ENV{XDG_RUNTIME_DIR})
