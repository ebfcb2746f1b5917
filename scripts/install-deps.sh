#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# As root it runs apt-get itself; otherwise it prints the one command to run and fails.
#
#   scripts/install-deps.sh               everything: the build, the tests and the benchmarks
#   scripts/install-deps.sh --build-only  what the release preset needs (the viewer, kzr, the demo)
set -euo pipefail

packages=(
  cmake g++ pkg-config
  ninja-build                    # the presets' generator: every build uses every core
  freeglut3-dev libgl1-mesa-dri  # the window and Mesa's software renderer
  libpng-dev                     # kzr render's pictures, and those of failing window tests
  libcli11-dev                   # the kzr command's option parser
  nlohmann-json3-dev             # kzr info --json
  libegl-dev libegl-mesa0        # kzr render's offscreen Mesa context (EGL)
  libtinygltf-dev                # kzr export's glTF writer (and reader, in its tests)
  libx11-dev libxres-dev         # kzr view's helper: keys into the viewer's window, found by pid
  libsystemd-dev                 # kzr view's refusals as desktop notifications (sd-bus)
  lowdown                        # the man pages, from docs/kzr.md and docs/kzr-view.md
  librsvg2-bin                   # the icons at every size, from their SVGs (dist/icons)
  nodejs                         # kzr export's page: its script bundled at build time (web/)
  libdeflate-dev                 # kzr export's page: the level inside it deflated
)
if [ "${1-}" != --build-only ]; then
  packages+=(
    libgtest-dev                 # unit tests
    clang-format git             # scripts/test.sh checks the format of every tracked C++ file
    xvfb libx11-dev libxtst-dev  # window tests: a virtual X server, Xlib and XTest
    libbenchmark-dev             # benchmarks (their smoke run is part of the tests)
    libopengl-dev                # the benchmarks call GL itself in the offscreen context
    chromium                     # the browser tests open kzr export's pages (tests/web)
    firefox-esr                  # and so does the second browser, headful under Xvfb
    blender python3-numpy        # the Blender add-on's tests, in the Blender it serves
    time                         # bench/export_bench.sh: wall time and peak memory of a run
    # The desktop tests, on the unpacked package: its desktop entry, MIME type, man pages,
    # completion and lint.
    desktop-file-utils shared-mime-info libglib2.0-bin man-db bash-completion lintian
    mailcap                      # update-mime and run-mailcap: opening through /etc/mailcap
    tumbler dbus-daemon dbus-bin # Xfce's thumbnail service, on a private session bus
    dunst                        # a notification service, which takes kzr view's refusals
    appstream                    # appstreamcli validates the package's AppStream metainfo
    # KDE's thumbnails: the KIO plugin (Qt 5, KF5 KIO; its own package, built where these are
    # found) and, to test it through KIO, KIO's thumbnail worker.
    qtbase5-dev libkf5kio-dev kio-extras
  )
fi
# Debian's nodejs comes without npm, which installs esbuild for the page (and the
# tests' validator and browser driver); other builds of Node.js bring their own.
command -v npm >/dev/null 2>&1 || packages+=(npm)

# Present is what apt counts as installed: dpkg's state (the second letter) installed, or
# installed with triggers pending or awaited (another apt run's, part way); whatever is wanted
# of it (the first letter), a hold included. Unpacked or half-configured is not present: apt
# then has work to do.
present() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  [[ ${status:1:1} == [itW] ]]
}

missing=()
for package in "${packages[@]}"; do
  present "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
