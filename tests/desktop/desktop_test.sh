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
  local debs=("$scratch"/package/kzr-viewer_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "not one kzr-viewer .deb: ${debs[*]}"
  fi
  dpkg-deb -x "${debs[0]}" "$root"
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
  done
  text=$(MANWIDTH=200 man --nh --nj -l "$share/man/man1/kzr.1.gz")
  local sub option
  for sub in $(help_entries "" Subcommands:); do
    grep -q "kzr $sub" <<<"$text" || fail "kzr(1) lacks the subcommand $sub"
    for option in $(help_entries "$sub" Options:); do
      grep -q -- "$option" <<<"$text" || fail "kzr(1) lacks $option of kzr $sub"
    done
  done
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

mime_type() {
  local demo=$1 home=$scratch/mime-home type
  mkdir -p "$home"
  cp "$demo" "$scratch/level.kzr"
  update-mime-database "$share/mime"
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
  for size in 128 256; do
    local icon=$share/icons/hicolor/${size}x$size/apps/kzr-view.png
    [ "$(png_size "$icon")" = "${size}x$size" ] || fail "icon $icon is $(png_size "$icon")"
  done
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
  touch level.kzr notes.txt picture.png scene.glb scene.gltf
  expect_completion "archives" "level.kzr out" kzr info ""
  expect_completion "outputs" "out picture.png scene.glb scene.gltf" kzr render level.kzr -o ""
  expect_completion "outputs" "out picture.png scene.glb scene.gltf" kzr export level.kzr --output ""
  expect_completion "GLUT options" "-display" kzr view level.kzr -disp
  expect_completion "archives after --keys" "level.kzr out" kzr view --watch --keys wa ""
  expect_completion "GLUT options after --keys" "-display" kzr view --keys wa level.kzr -disp
}

expect_completion() {
  local what=$1 expected=$2 got
  shift 2
  got=$(complete_words "$@" | sed 's#/$##' | sort | tr '\n' ' ')
  [ "$got" = "$expected " ] || fail "$what for '$*': '$got', not '$expected'"
}

package_lint() {
  local deb
  deb=$(echo "$scratch"/package/kzr-viewer_*.deb)
  lintian --allow-root --fail-on error,warning --display-info "$deb" || fail "lintian on $deb"
}

case $check in
  unpack) unpack "$@" ;;
  version) version "$@" ;;
  man) man_pages ;;
  thumbnailer) thumbnailer "$@" ;;
  mime) mime_type "$@" ;;
  desktop-entry) desktop_entry ;;
  completion) completion ;;
  lintian) package_lint ;;
  *) fail "no check named $check" ;;
esac
