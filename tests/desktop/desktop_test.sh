#!/usr/bin/env bash
# The Debian package as a desktop uses it, unpacked into a scratch root and never installed:
#   desktop_test.sh unpack SCRATCH BUILD        builds the .deb of BUILD with CPack, unpacks it
#   desktop_test.sh CHECK SCRATCH [ARGS...]     one check on the unpacked files
# Every kzr run here is the unpacked one, found on a PATH that starts with the root's bin.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check=$1
scratch=$2
shift 2
root=$scratch/root
share=$root/usr/share
export PATH="$root/usr/bin:/usr/bin:/bin"

unpack() {
  local build=$1
  rm -rf "$scratch"
  mkdir -p "$scratch/package"
  (cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log") ||
    fail "cpack: $(tail -5 "$scratch/cpack.log")"
  local debs=("$scratch"/package/kzr-viewer_*.deb) deb
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "not one kzr-viewer .deb: ${debs[*]}"
  fi
  # With the KDE plugin's package where the build has it.
  for deb in "$scratch"/package/*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  # What the shared-mime-info trigger does on install, for every check that asks a file's type.
  update-mime-database "$share/mime"
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# Width and height of a PNG, from its IHDR chunk.
png_size() {
  local hex
  hex=$(od -An -tx1 -j16 -N8 "$1" | tr -d ' \n')
  echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}

version() {
  local expected=$1 out
  out=$(kzr --version)
  [ "$out" = "kzr $expected" ] || fail "kzr --version gave '$out', not 'kzr $expected'"
}

# The sections and, for kzr(1), every subcommand and every option its --help lists.
man_pages() {
  local page text errors
  for page in kzr kzr-view; do
    errors=$scratch/man-$page.err
    text=$(MANWIDTH=200 man --nh --nj --warnings -l "$share/man/man1/$page.1.gz" 2>"$errors")
    [ ! -s "$errors" ] || fail "man -l $page: $(cat "$errors")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
      grep -qx "$section" <<<"$text" || fail "$page(1) has no $section section"
    done
    [ "$page" = kzr ] || grep -q "KEYS" <<<"$text" || fail "kzr-view(1) has no keys"
    # A terminal's width, where a word longer than the line cannot be set, in UTF-8 and in the
    # C locale, which has fewer characters.
    for locale in C.UTF-8 C; do
      LC_ALL=$locale MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>"$errors" >/dev/null
      [ ! -s "$errors" ] || fail "man -l $page at 80 columns, $locale: $(cat "$errors")"
    done
  done
  cites_only_installed "man pages" "$(for page in kzr kzr-view; do
    MANWIDTH=200 man --nh --nj -l "$share/man/man1/$page.1.gz"
  done)"
  cites_only_installed "kzr's help" "$(kzr --help && for sub in $(help_entries "" Subcommands:); do
    kzr help "$sub"
  done)"
  text=$(MANWIDTH=200 man --nh --nj -l "$share/man/man1/kzr.1.gz")
  local sub option
  for sub in $(help_entries "" Subcommands:); do
    grep -q "kzr $sub" <<<"$text" || fail "kzr(1) lacks the subcommand $sub"
    for option in $(help_entries "$sub" Options:); do
      grep -q -- "$option" <<<"$text" || fail "kzr(1) lacks $option of kzr $sub"
    done
  done
}

# A text that travels with the program names only what the package installs: each page it
# names (export.md) is in the package's doc folder, gzipped; each absolute path it names is in
# the package; nothing of the source or build tree.
cites_only_installed() {
  local what=$1 text=$2 name path
  for name in $(grep -oE '[a-z-]+\.md\b' <<<"$text" | sort -u); do
    gzip -t "$share/doc/kzr-viewer/$name.gz" 2>/dev/null || fail "$what name $name, not installed"
  done
  for path in $(grep -o '/usr/share/[^ ,;)`]*[^ ,;).`]' <<<"$text" | sort -u); do
    [ -e "$root$path" ] || fail "$what name $path, not in the package"
  done
  ! grep -n 'docs/\|tools/kzr\|build tree' <<<"$text" || fail "$what name the source or build tree"
}

# The names in one section of `kzr [SUB] --help`, one a line ("-o,--output OUT" gives -o and
# --output).
help_entries() {
  kzr ${1:+"$1"} --help | sed -n "/^$2\$/,/^\$/p" | sed -n 's/^  \([^ ]*\).*/\1/p' | tr ',' '\n'
}

# What a file manager runs: the thumbnailer's Exec line with %i, %o and %s filled in.
thumbnail() {
  local input=$1 output=$2 size=$3 exec word words=()
  exec=$(sed -n 's/^Exec=//p' "$share/thumbnailers/kzr.thumbnailer")
  for word in $exec; do
    case $word in
      %i) words+=("$input") ;;
      %o) words+=("$output") ;;
      %s) words+=("$size") ;;
      *) words+=("$word") ;;
    esac
  done
  "${words[@]}"
}

thumbnailer() {
  local demo=$1 rewalk=$2 file=$share/thumbnailers/kzr.thumbnailer
  grep -qx 'TryExec=kzr' "$file" || fail "TryExec is not exactly kzr"
  grep -qx 'MimeType=application/x-kzr-archive;' "$file" || fail "no MIME type in $file"
  # A name that starts with a dash and holds a blank, as a file manager may hand over.
  local work=$scratch/thumbnails
  rm -rf "$work" && mkdir -p "$work/my levels"
  cp "$demo" "$work/my levels/-demo.kzr"
  local size picture
  for size in 128 256; do
    picture="$work/$size.png"
    (cd "$work/my levels" && thumbnail -demo.kzr "$picture" "$size") ||
      fail "thumbnailer at $size exited with $?"
    [ "$(png_size "$picture")" = "${size}x$size" ] || fail "$size: a $(png_size "$picture") PNG"
    kzr render --fit --size "$size" -o "$work/reference-$size.png" "$demo"
    cmp -s "$picture" "$work/reference-$size.png" ||
      fail "$size: the thumbnail differs from kzr render --fit --size $size"
  done
  # An archive whose every pass takes tens of seconds: given up, nothing written.
  local start status=0 elapsed
  start=$(date +%s%N)
  thumbnail "$rewalk" "$work/rewalk.png" 256 2>"$work/rewalk.err" || status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$status" -eq 1 ] || fail "re-walk archive: exit $status, not 1"
  [ ! -e "$work/rewalk.png" ] || fail "re-walk archive: a PNG was left"
  [ "$elapsed" -lt 6000 ] || fail "re-walk archive: returned after $elapsed ms"
  # kzr render's warning of the long walk may come first; the last line says why it stopped.
  tail -n 1 "$work/rewalk.err" | grep -q "within 5 seconds" ||
    fail "re-walk archive: $(cat "$work/rewalk.err")"
  echo "re-walk archive given up after $elapsed ms: $(cat "$work/rewalk.err")"
}

# tumbler, the thumbnail service of Xfce's file manager, as a desktop runs it: its daemon on a
# private session bus, finding the package's thumbnailer and kzr through XDG_DATA_DIRS and PATH
# (the system's share after the package's, for the MIME database that tells it a PNG), asked
# over D-Bus as a file manager asks, storing under a scratch HOME.
thumbnail_service() {
  local tumblerd=$1 demo=$2 rewalk=$3 same_pixels=$4 work=$scratch/tumbler tool
  for tool in "$tumblerd" dbus-run-session dbus-monitor gdbus; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIPPED: the thumbnail service test needs tumbler and D-Bus's tools; no $tool"
      exit 77
    fi
  done
  rm -rf "$work" && mkdir -p "$work/home" "$work/tmp" "$work/levels"
  cp "$demo" "$work/levels/demo.kzr"
  cp "$rewalk" "$work/levels/rewalk.kzr"
  env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" XDG_DATA_DIRS="$share:/usr/share" \
    LANG=C.UTF-8 dbus-run-session -- "$0" tumbler-session "$scratch" "$tumblerd" "$same_pixels"
}

# On the private bus: the daemon, a monitor of what it sends, and the requests one by one.
tumbler_session() {
  local tumblerd=$1 same_pixels=$2 work=$scratch/tumbler
  local log=$work/signals.log
  "$tumblerd" >"$work/tumblerd.log" 2>&1 &
  tumbler_daemon=$!
  # Its signals go to the requester alone, so they are read by a monitor of the bus.
  dbus-monitor --session "interface='org.freedesktop.thumbnails.Thumbnailer1'" >"$log" 2>&1 &
  tumbler_monitor=$!
  trap 'kill "$tumbler_daemon" "$tumbler_monitor" 2>/dev/null; wait' EXIT
  timeout 10 gdbus wait --session org.freedesktop.thumbnails.Thumbnailer1 ||
    fail "tumblerd did not take its name: $(cat "$work/tumblerd.log")"

  local flavor size uri name picture elapsed
  uri=$(file_uri "$work/levels/demo.kzr")
  name=$(printf %s "$uri" | md5sum | cut -d' ' -f1).png
  for flavor in normal:128 large:256; do
    size=${flavor#*:}
    flavor=${flavor%:*}
    queue "$uri" "$flavor" >/dev/null
    picture=$work/home/.cache/thumbnails/$flavor/$name
    [ -f "$picture" ] ||
      fail "no $flavor thumbnail $picture: $(sed -n '/member=Error/,+6p' "$log")"
    [ "$(png_size "$picture")" = "${size}x$size" ] || fail "$flavor: a $(png_size "$picture") PNG"
    kzr render --fit --size "$size" -o "$work/reference-$size.png" -- "$work/levels/demo.kzr"
    "$same_pixels" "$picture" "$work/reference-$size.png" ||
      fail "$flavor: the thumbnail differs from kzr render --fit --size $size"
  done

  # A pass of tens of seconds: an error well before the file manager would give up, and nothing
  # left, neither a thumbnail nor a file in TMPDIR, where the service and kzr both write.
  uri=$(file_uri "$work/levels/rewalk.kzr")
  local error
  elapsed=$(queue "$uri" large)
  error=$(sed -n '/member=Error/,/^ *string "[^f]/s/^ *string "\(.*\)"$/\1/p' "$log" | tail -n 1)
  # The service read an empty picture once kzr gave up at its bound (--max-seconds 5), rather
  # than failing to run it.
  grep -q "gdk-pixbuf" <<<"$error" || fail "re-walk archive: '$error', not a picture left empty"
  if [ "$elapsed" -lt 5000 ] || [ "$elapsed" -ge 6000 ]; then
    fail "re-walk archive: the error came after $elapsed ms"
  fi
  name=$(printf %s "$uri" | md5sum | cut -d' ' -f1).png
  [ -z "$(find "$work/home" -name "$name")" ] || fail "re-walk archive: a thumbnail was stored"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/tmp")"
  echo "re-walk archive: after $elapsed ms, $error"
}

file_uri() {
  gio info "$1" | sed -n 's/^uri: //p'
}

# Queues one URI as a file manager does, waits for the request's Finished signal, and prints the
# milliseconds from the call to that signal, as the bus stamped them.
queue() {
  local uri=$1 flavor=$2 log=$scratch/tumbler/signals.log handle finished
  handle=$(gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
    --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
    --method org.freedesktop.thumbnails.Thumbnailer1.Queue \
    "['$uri']" "['application/x-kzr-archive']" "$flavor" default 0 |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
  [ -n "$handle" ] || fail "Queue gave no handle for $uri"
  for _ in $(seq 300); do
    finished=$(grep -A1 "member=Finished" "$log" | grep -c "uint32 $handle\$" || true)
    [ "$finished" -eq 0 ] || break
    sleep 0.05
  done
  [ "$finished" -ne 0 ] || fail "request $handle for $uri at $flavor never finished"
  awk '/member=Queue/ { sub(/.*time=/, ""); queued = $1 }
       /member=Finished/ { sub(/.*time=/, ""); done = $1 }
       END { printf "%d\n", (done - queued) * 1000 }' "$log"
}

# KDE's file manager on KDE Frameworks 5: KIO's PreviewJob with the plugins it enables by
# default, its thumbnail worker, and the unpacked package's plugin first on QT_PLUGIN_PATH and
# its kzr on PATH; headless, with a HOME, cache, TMPDIR and runtime folder of the test's.
kio_thumbnails() {
  local preview=$1 worker=$2 demo=$3 rewalk=$4 same_pixels=$5 work=$scratch/kio
  [ -x "$preview" ] || skip "the KIO test needs the build's KIO plugin (Qt 5 and KF5 KIO)"
  [ -e "$worker" ] || skip "the KIO test needs KIO's thumbnail worker (kio-extras): no $worker"
  command -v dbus-run-session >/dev/null || skip "the KIO test needs dbus-run-session"
  local plugins
  plugins=$(dirname "$(dirname "$(echo "$root"/usr/lib/*/qt5/plugins/kf5/thumbcreator)")")
  [ -f "$plugins/kf5/thumbcreator/kzr_thumbnail.so" ] || fail "no KIO plugin in the package"
  rm -rf "$work" && mkdir -p "$work/home" "$work/tmp" "$work/levels" "$work/out"
  # KIO's sockets go into the runtime folder, whose path must fit a socket's 108 bytes: a short
  # one of the test's own, under a name no other run holds, removed with the test.
  kio_runtime=$(mktemp -d)
  trap 'rm -rf "$kio_runtime"' EXIT
  cp "$demo" "$work/levels/demo.kzr"
  cp "$rewalk" "$work/levels/rewalk.kzr"
  kio_preview() {
    env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$kio_runtime" \
      XDG_DATA_DIRS="$share:/usr/share" QT_PLUGIN_PATH="$plugins" QT_QPA_PLATFORM=offscreen \
      LANG=C.UTF-8 dbus-run-session -- "$preview" "$@" 2>>"$work/kio.log"
  }
  local size picture
  for size in 128 256; do
    picture=$work/out/$size.png
    kio_preview "$size" "$work/levels/demo.kzr" "$picture" >/dev/null ||
      fail "KIO gave no $size-pixel preview: $(tail -5 "$work/kio.log")"
    kzr render --fit --size "$size" -o "$work/reference-$size.png" -- "$work/levels/demo.kzr"
    "$same_pixels" "$picture" "$work/reference-$size.png" ||
      fail "$size: KIO's preview differs from kzr render --fit --size $size"
  done
  # A pass of tens of seconds: KIO told of the failure once kzr gave up at its bound, and
  # nothing left: no preview, no thumbnail in the cache, no file in TMPDIR, no process.
  local status=0 elapsed name
  elapsed=$(kio_preview 256 "$work/levels/rewalk.kzr" "$work/out/rewalk.png") || status=$?
  [ "$status" -eq 1 ] || fail "re-walk archive: kzr_kio_preview exit $status: $(tail -5 "$work/kio.log")"
  if [ "$elapsed" -lt 5000 ] || [ "$elapsed" -ge 7000 ]; then
    fail "re-walk archive: KIO answered after $elapsed ms"
  fi
  [ ! -e "$work/out/rewalk.png" ] || fail "re-walk archive: a preview was given"
  name=$(printf %s "$(file_uri "$work/levels/rewalk.kzr")" | md5sum | cut -d' ' -f1).png
  [ -z "$(find "$work/home" -name "$name")" ] || fail "re-walk archive: a thumbnail was stored"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/tmp")"
  ! pgrep -f "$work/levels" >/dev/null || fail "re-walk archive: a process outlived the request"
  echo "re-walk archive: KIO told of the failure after $elapsed ms"
}

mime_type() {
  local demo=$1 home=$scratch/mime-home type
  mkdir -p "$home"
  cp "$demo" "$scratch/level.kzr"
  content_type() {
    XDG_DATA_HOME=$home XDG_DATA_DIRS=$1 gio info -a standard::content-type "$scratch/level.kzr" |
      sed -n 's/^ *standard::content-type: //p'
  }
  type=$(content_type "$share")
  [ "$type" = application/x-kzr-archive ] || fail "content type '$type' with the package's share"
  # Without the package's share the type is unknown: the check above did test the package.
  type=$(content_type /nonexistent)
  [ "$type" != application/x-kzr-archive ] || fail "the type is known without the package"
}

desktop_entry() {
  local entry=$share/applications/kzr-view.desktop line size
  desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
  for line in 'Exec=kzr view %f' 'MimeType=application/x-kzr-archive;' \
    'Categories=Graphics;3DGraphics;Viewer;' 'NoDisplay=true' 'Icon=kzr-view'; do
    grep -qxF "$line" "$entry" || fail "no '$line' in the desktop entry"
  done
  # The icon theme's sizes, 48 its least, and scalable; the viewer's and that of a .kzr file,
  # the latter named by the MIME type.
  local context name icon
  for icon in apps/kzr-view mimetypes/application-x-kzr-archive; do
    context=${icon%/*}
    name=${icon#*/}
    for size in 16 22 24 32 48 64 128 256; do
      icon=$share/icons/hicolor/${size}x$size/$context/$name.png
      [ "$(png_size "$icon")" = "${size}x$size" ] || fail "icon $icon is $(png_size "$icon")"
    done
    icon=$share/icons/hicolor/scalable/$context/$name.svg
    grep -q '<svg' "$icon" || fail "no scalable icon $icon"
  done
  grep -q '<icon name="application-x-kzr-archive"/>' "$share/mime/packages/kzr-viewer.xml" ||
    fail "the MIME type names no icon"
  grep -q '<generic-icon name="image-x-generic"/>' "$share/mime/packages/kzr-viewer.xml" ||
    fail "the MIME type names no generic icon"
}

# The AppStream metainfo, as software centres read it: valid, pedantically, and naming what the
# package holds.
metainfo() {
  command -v appstreamcli >/dev/null || skip "the metainfo test needs appstreamcli (appstream)"
  local file=$share/metainfo/org.example.kzr_viewer.metainfo.xml
  [ -f "$file" ] || fail "no metainfo $file"
  appstreamcli validate --pedantic --no-net --explain "$file" || fail "appstreamcli validate"
  appstreamcli validate --pedantic --no-net "$file" | grep -qE '^[EWIP]:' &&
    fail "appstreamcli has remarks on $file"
  local line
  for line in '<launchable type="desktop-id">kzr-view.desktop</launchable>' \
    '<binary>kzr</binary>' '<binary>kzr-view</binary>' \
    '<mediatype>application/x-kzr-archive</mediatype>' '<content_rating type="oars-1.1"/>'; do
    grep -qF "$line" "$file" || fail "no $line in the metainfo"
  done
  [ -f "$share/applications/kzr-view.desktop" ] || fail "the launchable is not in the package"
  grep -qF "<release version=\"$(dpkg-parsechangelog -l "$changelog" -S Version)\"" "$file" ||
    fail "the metainfo lacks the changelog's release"
}

# The reference pages as installed: each link leads to a page beside it, and each says that the
# paths it names are of the source.
installed_docs() {
  local folder=$share/doc/kzr-viewer page target count=0
  for page in "$folder"/*.md.gz; do
    count=$((count + 1))
    zcat "$page" | sed -n 3p | grep -q "^\*Installed with kzr-viewer" ||
      fail "$(basename "$page") does not say it is the installed copy"
    for target in $(zcat "$page" | grep -oE '\]\([^)]+\)' | sed 's/^](//; s/)$//; s/#.*//'); do
      case $target in
        http*://* | "") continue ;;
      esac
      [ -f "$folder/$target.gz" ] || [ -f "$folder/$target" ] ||
        fail "$(basename "$page") links $target, which the package does not hold"
    done
  done
  [ "$count" -ge 5 ] || fail "only $count reference pages installed"
}

# The desktop entry as Debian's update-mime turns it into a line of /etc/mailcap, and that line
# as run-mailcap runs it: the level opens in the viewer's window on the tests' X server.
mailcap() {
  local demo=$1 update_mime=$2 display_file=$3 probe=$4 work=$scratch/mailcap
  rm -rf "$work" && mkdir -p "$work"
  # update-mime's own parse: its script as it is, with the entries read from the unpacked root
  # and the mailcap written into the scratch folder.
  local name value edits=()
  for name in conffile:/nonexistent mimedir:$root/usr/lib/mime/packages \
    appsdir:$share/applications mailcap:$work/mailcap orderfile:/nonexistent; do
    value=${name#*:}
    name=${name%%:*}
    edits+=(-e "s|^my \\\$$name\\s*=.*|my \\\$$name = \"$value\";|")
  done
  sed "${edits[@]}" "$update_mime" >"$work/update-mime"
  local pointed='^my \$(conffile|mimedir|appsdir|mailcap|orderfile) = "'
  [ "$(grep -cE "$pointed" "$work/update-mime")" = 5 ] ||
    fail "update-mime's paths are no longer where this test points them"
  perl "$work/update-mime" || fail "update-mime exited with $?"
  local line='application/x-kzr-archive; kzr view %s; test=test -n "$DISPLAY"'
  grep -qxF "$line" "$work/mailcap" ||
    fail "update-mime made no '$line': $(grep x-kzr "$work/mailcap")"
  # By the file's name alone, run-mailcap goes by mime.types: Debian's belongs to media-types,
  # so the line is the user's (docs/kzr.md, FILES); with it, the same entry.
  mkdir -p "$work/home"
  cp "$demo" "$work/x.kzr"
  local chosen
  chosen=$(DISPLAY=unused HOME=$work/home MAILCAPS=$work/mailcap \
    run-mailcap --norun --action=view "$work/x.kzr" 2>/dev/null) || true
  [ "$chosen" != "kzr view $work/x.kzr" ] || fail "run-mailcap knew .kzr without mime.types"
  echo "application/x-kzr-archive kzr" >"$work/home/.mime.types"
  chosen=$(DISPLAY=unused HOME=$work/home MAILCAPS=$work/mailcap \
    run-mailcap --norun --action=view "$work/x.kzr")
  [ "$chosen" = "kzr view $work/x.kzr" ] || fail "run-mailcap with ~/.mime.types: '$chosen'"

  local display
  display=$(cat "$display_file")
  kzr render -o "$work/expected.png" -- "$demo"
  cp "$demo" "$work/level.kzr"
  # In a process group of its own, so that whatever it started can be ended with it.
  set -m
  DISPLAY=$display MAILCAPS=$work/mailcap \
    run-mailcap --action=view "application/x-kzr-archive:$work/level.kzr" >"$work/run.log" 2>&1 &
  local opener=$! seen=0 status=0
  set +m
  "$probe" "$display" "QRX/QRX2 LV" "$work/expected.png" 10 || seen=$?
  for _ in $(seq 50); do
    kill -0 "$opener" 2>/dev/null || break
    sleep 0.1
  done
  kill -- -"$opener" 2>/dev/null || true
  wait "$opener" || status=$?
  [ "$seen" -eq 0 ] || fail "run-mailcap did not show the level: $(cat "$work/run.log")"
  [ "$status" -eq 0 ] || fail "run-mailcap exited with $status: $(cat "$work/run.log")"
}

# The completions of the words on the line, the last one being completed.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _kzr
  printf '%s\n' "${COMPREPLY[@]}"
}

completion() {
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  # shellcheck disable=SC1091
  source "$share/bash-completion/completions/kzr"
  local got sub option
  got=$(complete_words kzr "")
  for sub in $(help_entries "" Subcommands:) --version --help; do
    grep -qx -- "$sub" <<<"$got" || fail "kzr <TAB> lacks $sub"
  done
  for sub in $(help_entries "" Subcommands:); do
    got=$(complete_words kzr "$sub" -)
    for option in $(help_entries "$sub" Options:); do
      grep -qx -- "$option" <<<"$got" || fail "kzr $sub -<TAB> lacks $option"
    done
  done
  local files=$scratch/completion
  rm -rf "$files" && mkdir -p "$files/out" && cd "$files"
  touch level.kzr notes.txt picture.png scene.glb scene.gltf edits.json page.html
  expect_completion "archives" "level.kzr out" kzr info ""
  expect_completion "outputs" "out picture.png" kzr render level.kzr -o ""
  expect_completion "outputs" "out page.html scene.glb scene.gltf" kzr export level.kzr --output ""
  expect_completion "outputs" "out page.html scene.glb scene.gltf" kzr export level.kzr -o ""
  expect_completion "GLUT options" "-display" kzr view level.kzr -disp
  expect_completion "archives after --keys" "level.kzr out" kzr view --watch --keys wa ""
  expect_completion "GLUT options after --keys" "-display" kzr view --keys wa level.kzr -disp
  expect_completion "patch's archive" "level.kzr out" kzr patch ""
  expect_completion "patch's edits" "edits.json out scene.glb scene.gltf" kzr patch level.kzr ""
  expect_completion "patch's edits after -o" "edits.json out scene.glb scene.gltf" \
    kzr patch -o new.kzr level.kzr ""
  expect_completion "patch's output" "level.kzr out" kzr patch level.kzr scene.glb -o ""
  expect_completion "subcommands" "render" kzr help re
}

expect_completion() {
  local what=$1 expected=$2 got
  shift 2
  got=$(complete_words "$@" | sed 's#/$##' | sort | tr '\n' ' ')
  [ "$got" = "$expected " ] || fail "$what for '$*': '$got', not '$expected'"
}

package_lint() {
  local debs=("$scratch"/package/*.deb)
  # Info tags too: the hardening ones and binary-has-unneeded-section are infos. lintian leaves
  # a database file of its own in TMPDIR, so it gets one that goes with it.
  local lint_tmp status=0
  lint_tmp=$(mktemp -d "$scratch/lintian.XXXXXX")
  TMPDIR=$lint_tmp lintian --allow-root --fail-on error,warning,info --display-info "${debs[@]}" ||
    status=$?
  rm -rf "$lint_tmp"
  [ "$status" -eq 0 ] || fail "lintian on ${debs[*]}"
}

case $check in
  unpack) unpack "$@" ;;
  version) version "$@" ;;
  man) man_pages ;;
  thumbnailer) thumbnailer "$@" ;;
  tumbler) thumbnail_service "$@" ;;
  tumbler-session) tumbler_session "$@" ;;
  kio) kio_thumbnails "$@" ;;
  mime) mime_type "$@" ;;
  desktop-entry) desktop_entry ;;
  metainfo) changelog=$1 metainfo ;;
  docs) installed_docs ;;
  mailcap) mailcap "$@" ;;
  completion) completion ;;
  lintian) package_lint ;;
  *) fail "no check named $check" ;;
esac
