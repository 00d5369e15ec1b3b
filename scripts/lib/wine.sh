# Shared by scripts/test, scripts/run and scripts/wine-run: Wine in a quiet
# prefix of the build's own, and a virtual display. Source it; it only defines.

# True where this machine can run 32-bit user code, and so 32-bit Wine. Some
# virtual machines run 64-bit code only; there the Windows tests run under
# 64-bit Wine on an x86_64 build of the same sources. VELMORA_64_BIT_ONLY=1
# makes a machine that can act as one that cannot.
wine_can_run_32bit() {
  [ "${VELMORA_64_BIT_ONLY:-}" != 1 ] && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# wine_use ARCH PREFIX: ARCH is win32 or win64. Sets WINE to the loader and
# exports what every Wine command needs.
wine_use() {
  export WINEARCH=$1 WINEPREFIX=$2
  export WINEDEBUG=-all
  # No .NET or browser installers, no menu entries or file associations on
  # the host.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ "$WINEARCH" = win64 ]; then
    WINE=/usr/lib/wine/wine64
  else
    WINE=/usr/lib/wine/wine
  fi
  export WINELOADER=$WINE
}

# wine_prefix_ensure [--bare]: creates the prefix once (about 10 s); later
# calls return at once. A lock keeps parallel callers from building it twice.
# Without --bare the prefix is a test prefix: it also gets the test drives
# (wine_test_drives_ensure), before any persistent server of it starts.
wine_prefix_ensure() {
  local bare=${1:-}
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    # A prefix whose creation was cut short (seen once on a loaded machine:
    # its registry there, kernel32.dll not) starts no program: made anew.
    local attempt
    for attempt in 1 2; do
      wine_prefix_works && break
      [ -e "$WINEPREFIX" ] && echo "wine: $WINEPREFIX does not work; making it anew" >&2
      rm -rf "$WINEPREFIX"
      "$WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
      wineserver -w </dev/null >/dev/null 2>&1 || true
    done
    wine_prefix_works || { echo "wine: could not create $WINEPREFIX" >&2; exit 1; }
    wine_caption_font_ensure
    [ "$bare" = --bare ] || wine_test_drives_ensure
  ) 9>"$WINEPREFIX.lock"
}

# Wine draws the glyphs of the caption buttons (minimise, maximise, close) in
# the Marlett font. Debian's fonts-wine has it in /usr/share/wine/fonts, but
# Wine 8 as Debian builds it never looks there, so the buttons showed the
# letters "0 1 r" instead. Linked into the prefix's Fonts folder, it is found.
# Only Marlett: Wine's other fonts there would replace the fonts every window
# is laid out and measured with.
wine_caption_font_ensure() {
  local font=/usr/share/wine/fonts/marlett.ttf fonts="$WINEPREFIX/drive_c/windows/Fonts"
  [ -f "$font" ] || return 0
  mkdir -p "$fonts" && ln -sfn "$font" "$fonts/marlett.ttf"
}

# True when the prefix is complete: its registry and the system's own DLLs.
wine_prefix_works() {
  [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]
}

# The folder of the test drives' images: test-drives/ beside the prefix
# (build/win64/test-drives for build/win64/wineprefix).
wine_test_drives_folder() {
  echo "$(dirname "$WINEPREFIX")/test-drives"
}

# The test drives: B:, E: and G: are removable drives whose raw devices read
# the image files b.img, e.img and g.img of wine_test_drives_folder (64 KiB of
# zeros, made once). Replace an image file, with a card image say, and the
# drive reads it from the next open on; no restart is needed. F: is the
# faulty drive: its raw device reads faulty/card.img, the file of the FUSE
# program tests/support/faulty_drive.c while the ctest fixture has it mounted
# (nothing is readable there otherwise). Done once per prefix (the marker
# names the drives made); stops the prefix's server when it changes the
# drives, since they take effect with the next server.
wine_test_drives_ensure() {
  local folder marker="$WINEPREFIX/velmora-test-drives" drives="b e g f"
  folder=$(wine_test_drives_folder)
  [ -f "$marker" ] && [ "$(cat "$marker")" = "$drives" ] && return 0
  mkdir -p "$folder/faulty" "$folder/faulty-control"
  local letter
  for letter in b e g; do
    [ -e "$folder/$letter.img" ] || truncate -s 64K "$folder/$letter.img"
    wine_removable_drive "$letter" "$folder/$letter.img" || return 1
  done
  wine_removable_drive f "$folder/faulty/card.img" || return 1
  wine_server_stop
  echo "$drives" >"$marker"
}

# A persistent server and Wine's services, started with null stdio: services
# that inherit a test runner's output pipe keep it open and the runner hangs.
# The desktop process too: started on demand, by the first program that opens
# a window or a console while none runs, it inherits that program's stderr,
# and ctest counts that test as running until the desktop closes, which other
# tests' windows put off for minutes. Started here, it stays for the server's
# life (start.exe, waiting for it, keeps the desktop in use).
wine_server_start() {
  wineserver -p </dev/null >/dev/null 2>&1
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  "$WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  local i
  for i in $(seq 1 100); do
    wine_desktop_runs && return 0
    sleep 0.1
  done
  echo "wine: the desktop process of $WINEPREFIX did not start" >&2
}

# True while the current prefix has its desktop process.
wine_desktop_runs() {
  local process
  for process in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$process/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

wine_server_stop() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}

# xvfb_start: a virtual display on the first free number from 90 on; sets
# DISPLAY and XVFB_PID.
xvfb_start() {
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  local i
  for i in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { echo "Xvfb did not start" >&2; return 1; }
    sleep 0.1
  done
  export DISPLAY=":$n"
}

xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=
}

# wine_removable_drive LETTER DEVICE [FOLDER]: makes LETTER: a removable drive
# of the current prefix (Wine's drive type "floppy") whose raw device,
# \\.\LETTER:, reads DEVICE (an image file or a real card's device), and whose
# files are those of FOLDER (default: an empty folder of its own). Takes
# effect when the prefix's wineserver starts next.
wine_removable_drive() {
  local letter=${1,,} device=$2
  local folder=${3:-$WINEPREFIX/removable-$letter}
  mkdir -p "$folder"
  ln -sfn "$folder" "$WINEPREFIX/dosdevices/$letter:"
  ln -sfn "$device" "$WINEPREFIX/dosdevices/$letter::"
  local view=(/reg:64)  # a 32-bit prefix has one registry view only
  [ "$WINEARCH" = win32 ] && view=()
  "$WINE" reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /d floppy /f "${view[@]}" \
    </dev/null >/dev/null 2>&1
}
