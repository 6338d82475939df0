# The Wine test prefix: what Debian's wine 8.0 lacks to run GStreamer's Direct3D 11 plug-in, all
# of it from Debian's archive, pinned, built or unpacked once into the cache and installed into the
# prefix of the build directory. Sourced by scripts/windows-build.sh, whose helpers (say, fail, run)
# and settings (ROOT, JOBS, HOST, CC, SDK_BASE, MIRROR, BUILD, PREFIX) it uses.
#
# | what                         | from (pinned)                                | why                                                        |
# |------------------------------|----------------------------------------------|------------------------------------------------------------|
# | d3dcompiler_47.dll, our own  | scripts/windows/d3dcompiler/ over the        | GStreamer compiles its converter and window shaders at run |
# | (D3DCompile, D3DCompile2,    | vkd3d-shader 1.14 in libs/vkd3d of Debian    | time; wine 8.0's compiler (vkd3d-shader 1.6) rejects them  |
# | D3DCreateBlob)               | 13's wine 10.0~repack-6 source package,      | ("call to user-defined function"). Statically linked: one  |
# |                              | statically linked                            | DLL, no runtime next to it                                 |
# | d3d11.dll, dxgi.dll (DXVK)   | Debian 13's dxvk-wine64 2.6+ds-1             | on wine 8.0's own Direct3D 11 d3d11videosink cannot make   |
# |                              |                                              | its swap chain ("Cannot determine render format"); DXVK    |
# |                              |                                              | 2.6 runs it. DXVK 3.x needs a newer wine                   |
# | a Vulkan device              | Mesa's lavapipe (mesa-vulkan-drivers, Debian | DXVK draws with Vulkan; lavapipe is a CPU one              |
# |                              | 12, scripts/packages.txt)                    |                                                            |
# | a 60 Hz mode of the screen   | xrandr (x11-xserver-utils)                   | DXVK's dxgi divides by the refresh rate; Xvfb's only mode  |
# |                              |                                              | has 0 Hz and swap-chain creation fails on it               |
# | openh264 2.3.1 and           | Debian 12's openh264 and gst-plugins-bad1.0  | neither wine's Direct3D 11 nor DXVK decodes video, so the  |
# | gst-plugins-bad's openh264   | source packages (the SDK's version)          | real plug-in registers no d3d11h264dec: the checks' own    |
# | plug-in                      |                                              | decoder (tests/windows/) decodes with openh264dec          |
#
# None of it goes into dist/: the compiler links LGPL code statically, the DXVK DLLs are DXVK's,
# and the decoder exists for the checks only.
#
# Cache: ${SDK_BASE}/wine-prefix/{d3dcompiler,dxvk,openh264}-<key>/, each with a "complete" file
# once done; the keys hash the pinned versions, the toolchain's version and the recipe. Debian 13's
# packages come through a private apt configuration in ${SDK_BASE}/apt-trixie, used only for these
# downloads: the machine's own apt sources are not touched.

# Bump when a recipe below changes, so that an artefact built the old way is not reused.
WINE_PREFIX_RECIPE=1

TRIXIE_WINE_SOURCE=wine=10.0~repack-6 # its libs/vkd3d is vkd3d-shader 1.14
TRIXIE_DXVK=dxvk-wine64=2.6+ds-1
OPENH264_UPSTREAM=2.3.1 # Debian 12's openh264, security updates included
LAVAPIPE_ICD=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json

WINE_CACHE=$SDK_BASE/wine-prefix
TRIXIE_APT_DIR=$SDK_BASE/apt-trixie
TRIXIE_APT_OPTS=()

# A private apt configuration for Debian 13 (binary and source lists), made on first use only: a
# warm run needs no download.
trixie_apt_setup() {
  ((${#TRIXIE_APT_OPTS[@]})) && return
  mkdir -p "$TRIXIE_APT_DIR/lists/partial" "$TRIXIE_APT_DIR/cache/archives/partial"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$TRIXIE_APT_DIR/sources.list" <<EOF
deb [signed-by=$keyring arch=amd64] $MIRROR trixie main
deb-src [signed-by=$keyring] $MIRROR trixie main
EOF
  TRIXIE_APT_OPTS=(-o "Dir::Etc::sourcelist=$TRIXIE_APT_DIR/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$TRIXIE_APT_DIR/lists" -o "Dir::Cache=$TRIXIE_APT_DIR/cache"
    -o "Dir::State::status=$TRIXIE_APT_DIR/status" -o APT::Get::List-Cleanup=0
    -o APT::Architecture=amd64 -o APT::Architectures=amd64)
  [[ $(id -u) == 0 ]] && TRIXIE_APT_OPTS+=(-o APT::Sandbox::User=root)
  : >"$TRIXIE_APT_DIR/status"
  apt-get "${TRIXIE_APT_OPTS[@]}" -qq update >"$TRIXIE_APT_DIR/update.log" 2>&1 \
    || { tail -n 20 "$TRIXIE_APT_DIR/update.log"; fail "apt-get update of the private Debian 13 lists"; }
}

# Downloads once, into $SDK_BASE/downloads/<dir>/, what "apt-get <command> <package=version>" gives
# (apt-get checks every file against the archive's signed index); prints the directory.
trixie_download() {
  local command=$1 package=$2 dir=$SDK_BASE/downloads/trixie_${2//[=:]/_}
  if [[ ! -f $dir/.complete ]]; then
    trixie_apt_setup
    rm -rf "$dir"
    mkdir -p "$dir"
    # $command is one or two words ("download", "source --download-only").
    (cd "$dir" && apt-get "${TRIXIE_APT_OPTS[@]}" -qq $command "$package") >"$dir/download.log" 2>&1 \
      || { tail -n 20 "$dir/download.log" >&2; fail "apt-get $command $package from Debian 13"; }
    touch "$dir/.complete"
  fi
  echo "$dir"
}

wine_artefact_key() {
  { echo "recipe $WINE_PREFIX_RECIPE"; "$CC" -dumpfullversion; printf '%s\n' "$@"; } | sha256sum | cut -c1-16
}

# --- The HLSL compiler -----------------------------------------------------------------------------

D3DCOMPILER_DLL=

build_d3dcompiler() {
  local src=$ROOT/scripts/windows/d3dcompiler
  local key dir
  key=$(wine_artefact_key "$TRIXIE_WINE_SOURCE" "$(sha256sum "$src"/* | cut -d' ' -f1)")
  dir=$WINE_CACHE/d3dcompiler-$key
  D3DCOMPILER_DLL=$dir/d3dcompiler_47.dll
  if [[ -f $dir/complete ]]; then
    say "wine prefix: reusing the HLSL compiler $dir"
    return
  fi
  local start=$SECONDS downloads work
  downloads=$(trixie_download "source --download-only" "$TRIXIE_WINE_SOURCE")
  rm -rf "$dir"
  mkdir -p "$dir"
  LOG=$dir/build.log
  : >"$LOG"
  work=$dir/build
  mkdir -p "$work/obj"
  # Only vkd3d and the two list headers it takes from wine's own include/ are unpacked. Debian's
  # patch of these files (debian/patches/warnings/vkd3d.patch) rewrites %zu formats for wine's
  # printf; with mingw-w64's C99 printf (__USE_MINGW_ANSI_STDIO) the upstream text is right.
  run tar -xJf "$(ls "$downloads"/wine_*.orig.tar.xz)" -C "$work" --strip-components=1 \
    --wildcards '*/libs/vkd3d/*' '*/include/wine/list.h' '*/include/wine/rbtree.h' \
    || { tail -n 20 "$LOG"; fail "unpacking vkd3d from $TRIXIE_WINE_SOURCE"; }
  local vkd3d=$work/libs/vkd3d shader=$work/libs/vkd3d/libs/vkd3d-shader
  (cd "$work/obj" && run bison -Wno-other -o hlsl.tab.c --defines=hlsl.tab.h "$shader/hlsl.y" \
    && run bison -Wno-other -o preproc.tab.c --defines=preproc.tab.h "$shader/preproc.y" \
    && run flex -o hlsl.yy.c "$shader/hlsl.l" && run flex -o preproc.yy.c "$shader/preproc.l") \
    || { tail -n 20 "$LOG"; fail "generating vkd3d-shader's parsers"; }
  # vkd3d-shader and the parts of vkd3d-common it uses (not blob.c: that is vkd3d-utils' blob).
  local cflags=(-O2 -DNONAMELESSUNION -D__USE_MINGW_ANSI_STDIO=1 -DLIBVKD3D_SHADER_SOURCE
    -I"$work/include" -I"$vkd3d/include" -I"$vkd3d/include/private" -I"$shader" -I"$work/obj" -I"$vkd3d")
  printf '%s\n' "$vkd3d"/libs/vkd3d-common/{debug,error,memory,utf8}.c "$shader"/*.c "$work"/obj/*.c \
    | (cd "$work/obj" && xargs -P "$JOBS" -I{} sh -c '"$0" -c "$@" -o "$(basename "{}" .c).o" "{}"' \
      "$CC" "${cflags[@]}" >>"$LOG" 2>&1) \
    || { grep -m 20 -E 'error|Error' "$LOG"; fail "compiling vkd3d-shader (log: $LOG)"; }
  run "$CC" -O2 -Wall -Wextra -shared -o "$D3DCOMPILER_DLL" "$src/d3dcompiler.c" "$src/d3dcompiler_47.def" \
    -I"$vkd3d/include" "$work"/obj/*.o -static -s \
    || { tail -n 20 "$LOG"; fail "linking d3dcompiler_47.dll (log: $LOG)"; }
  rm -rf "$work"
  date -u +%FT%TZ >"$dir/complete"
  say "wine prefix: HLSL compiler (vkd3d-shader of $TRIXIE_WINE_SOURCE) built in $((SECONDS - start)) s"
}

# --- DXVK ------------------------------------------------------------------------------------------

DXVK_DIR=

fetch_dxvk() {
  DXVK_DIR=$WINE_CACHE/dxvk-$(wine_artefact_key "$TRIXIE_DXVK")
  if [[ -f $DXVK_DIR/complete ]]; then
    say "wine prefix: reusing DXVK $DXVK_DIR"
    return
  fi
  local downloads unpacked=$DXVK_DIR/deb dll
  downloads=$(trixie_download download "$TRIXIE_DXVK")
  rm -rf "$DXVK_DIR"
  mkdir -p "$unpacked"
  dpkg-deb -x "$(ls "$downloads"/dxvk-wine64_*.deb)" "$unpacked"
  # Debian names them *.dll.so; they are PE DLLs as they are.
  for dll in d3d11 dxgi; do
    cp "$unpacked/usr/lib/dxvk/wine64/$dll.dll.so" "$DXVK_DIR/$dll.dll" || fail "no $dll.dll in $TRIXIE_DXVK"
  done
  rm -rf "$unpacked"
  date -u +%FT%TZ >"$DXVK_DIR/complete"
  say "wine prefix: DXVK's d3d11.dll and dxgi.dll from $TRIXIE_DXVK"
}

# --- The prefix ------------------------------------------------------------------------------------

# Puts the compiler and DXVK into the prefix's system32 as native DLLs (the registry's DLL
# overrides, so that every program run in the prefix gets them), and points Vulkan at lavapipe.
install_prefix_dlls() {
  local system32=$WINEPREFIX/drive_c/windows/system32 dll
  [[ -f $LAVAPIPE_ICD ]] || fail "no lavapipe ($LAVAPIPE_ICD; scripts/install-deps.sh installs mesa-vulkan-drivers)"
  # Copied on every run: wine restores its own placeholders when it updates a prefix.
  cp "$D3DCOMPILER_DLL" "$system32/d3dcompiler_47.dll"
  cp "$DXVK_DIR/d3d11.dll" "$DXVK_DIR/dxgi.dll" "$system32/"
  if [[ ! -f $WINEPREFIX/.ov-native-dlls ]]; then
    for dll in d3dcompiler_47 d3d11 dxgi; do
      timeout 120 wine reg add 'HKCU\Software\Wine\DllOverrides' /v "$dll" /t REG_SZ /d native /f \
        >>"$BUILD/wine-setup.log" 2>&1 || { tail -n 20 "$BUILD/wine-setup.log"; fail "overriding $dll in the Wine prefix"; }
    done
    wineserver -w
    touch "$WINEPREFIX/.ov-native-dlls"
  fi
  export VK_ICD_FILENAMES=$LAVAPIPE_ICD
  # DXVK: warnings and errors to stderr only, no log or cache files next to the programs.
  export DXVK_LOG_LEVEL=warn DXVK_LOG_PATH=none DXVK_STATE_CACHE=0
  say "wine prefix: d3dcompiler_47.dll (ours), DXVK's d3d11.dll and dxgi.dll as native DLLs, Vulkan on lavapipe"
}

# DXVK's dxgi divides by the display's refresh rate, and Xvfb's one mode has 0 Hz: a 60 Hz mode of
# the screen's size (CEA-861's 720p timing, scaled) is added and selected before wine starts. Xvfb
# runs with -noreset, or it would reset when xrandr disconnects and the mode would be gone.
xvfb_select_60hz() {
  local width height output
  read -r width height < <(xrandr -q | awk '/^Screen 0:/ {for (i = 1; i < NF; ++i) if ($i == "current") {sub(/,/, "", $(i + 3)); print $(i + 1), $(i + 3); exit}}')
  output=$(xrandr -q | awk '/ connected/ {print $1; exit}')
  [[ -n $width && -n $output ]] || fail "no screen or RandR output on $DISPLAY"
  # 60 Hz: pixel clock = htotal * vtotal * 60.
  local htotal=$((width + 370)) vtotal=$((height + 30))
  local clock
  clock=$(awk -v h=$htotal -v v=$vtotal 'BEGIN {printf "%.3f", h * v * 60 / 1e6}')
  xrandr --newmode ov60 "$clock" "$width" $((width + 110)) $((width + 150)) $htotal \
    "$height" $((height + 5)) $((height + 10)) $vtotal +hsync +vsync \
    && xrandr --addmode "$output" ov60 && xrandr --output "$output" --mode ov60 \
    || fail "selecting a 60 Hz mode on $DISPLAY with xrandr"
  local rate
  rate=$(xrandr -q | awk '/\*/ {for (i = 2; i <= NF; ++i) if ($i ~ /\*/) {sub(/[*+]+/, "", $i); print $i; exit}}')
  [[ ${rate%%.*} == 60 || ${rate%%.*} == 59 ]] || fail "the screen's refresh rate is $rate Hz, not 60"
  say "wine prefix: Xvfb screen ${width}x${height} at $rate Hz"
}

# Everything the prefix needs, in the order the Wine stage calls it: artefacts (under the cache's
# lock, fd 9 of windows-build.sh), then the display mode, then the prefix's DLLs.
prepare_wine_artefacts() {
  build_d3dcompiler
  fetch_dxvk
}
