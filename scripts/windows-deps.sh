#!/usr/bin/env bash
# Builds the libraries the Windows programs link, for x86_64-w64-mingw32 and
# static, from Debian's source packages: wxWidgets 3.2 (MSW, base and core
# only), libpng and GMP with gmpxx, plus GoogleTest from the source that
# libgtest-dev installs. zlib is Debian's libz-mingw-w64-dev; {fmt}, CLI11 and
# nlohmann-json are Debian's headers, copied in with small CMake package files.
#
# The result is a cache folder named by the versions that went into it; a
# second run finds it and only prints its path. Usage:
#   scripts/windows-deps.sh          build the cache if missing, print its path
#   scripts/windows-deps.sh --path   print the path the cache has or would have
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Raise this when the recipe below changes, so that an old cache is not used.
recipe=1
host=x86_64-w64-mingw32
cache_root=${VANTLE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantle-utility}
jobs=$(nproc)

# A private apt state that reads the source entries of the machine's own
# package sources: the same mirrors as its `deb` entries, as `deb-src`.
apt_dir=$cache_root/apt
apt_opts=(-o Dir::Etc::SourceList=/dev/null
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache")

source_entries() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  rm -f "$apt_dir"/sources.list.d/*
  local f n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$((n++)).sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/$((n++)).list"
  done
  apt-get "${apt_opts[@]}" update -q >"$apt_dir/update.log" 2>&1 || {
    cat "$apt_dir/update.log" >&2
    echo "windows-deps: cannot read the package sources' source entries" >&2
    exit 1
  }
}

# The versions of a source package the sources offer, newest first.
source_versions() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u -r -V
}

# Fetches and unpacks a source package into $2, trying each offered version
# (a mirror may list a version whose files it no longer has).
fetch_source() {
  local package=$1 into=$2 v
  for v in $(source_versions "$package"); do
    rm -rf "$into" && mkdir -p "$into"
    if (cd "$into" && apt-get "${apt_opts[@]}" source -q "$package=$v" >fetch.log 2>&1); then
      echo "$v"
      return 0
    fi
  done
  echo "windows-deps: no version of the source package $package could be fetched" >&2
  return 1
}

installed_version() { dpkg-query -W -f='${Version}' "$1"; }

key() {
  printf 'r%s-wx%s-png%s-gmp%s-gtest%s-zlib%s-gcc%s' "$recipe" \
    "$(source_versions wxwidgets3.2 | head -1)" "$(source_versions libpng1.6 | head -1)" \
    "$(source_versions gmp | head -1)" "$(installed_version libgtest-dev)" \
    "$(installed_version libz-mingw-w64-dev)" "$(installed_version g++-mingw-w64-x86-64-posix)" |
    tr -c 'A-Za-z0-9.+_-' '_'
}

if [ ! -d "$apt_dir/lists" ] || [ -z "$(ls "$apt_dir/lists" 2>/dev/null | grep -v partial)" ]; then
  source_entries
fi
prefix=$cache_root/windows-$(key)
if [ "${1:-}" = --path ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache_root/work
rm -rf "$work"
mkdir -p "$work" "$prefix"
log() { echo "windows-deps: $*" >&2; }
# Each library once: a run stopped half-way goes on with the next one.
timed() {
  local name=$1 start=$SECONDS
  shift
  [ -f "$prefix/.built-$name" ] && return 0
  "$@"
  log "$name built in $((SECONDS - start)) s"
  echo "$name $((SECONDS - start))" >>"$prefix/build-times"
  touch "$prefix/.built-$name"
}

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
# The cross compilers find zlib in their own sysroot; our prefix comes first.
export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"

build_png() {
  local v
  v=$(fetch_source libpng1.6 "$work/png")
  local src
  src=$(find "$work/png" -mindepth 1 -maxdepth 1 -type d | head -1)
  (cd "$src" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-tools >"$work/png.log" 2>&1 &&
    make -j"$jobs" >>"$work/png.log" 2>&1 && make install >>"$work/png.log" 2>&1) ||
    { tail -40 "$work/png.log" >&2; return 1; }
}

build_gmp() {
  fetch_source gmp "$work/gmp" >/dev/null
  local src
  src=$(find "$work/gmp" -mindepth 1 -maxdepth 1 -type d | head -1)
  # Debian's source leaves out the manual (doc/), which configure still names.
  mkdir -p "$src/doc"
  printf 'all install install-data install-exec uninstall check installcheck clean distclean mostlyclean maintainer-clean:\n\t@:\n' >"$src/doc/Makefile.in"
  (cd "$src" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --enable-cxx >"$work/gmp.log" 2>&1 &&
    make -j"$jobs" >>"$work/gmp.log" 2>&1 && make install >>"$work/gmp.log" 2>&1) ||
    { tail -40 "$work/gmp.log" >&2; return 1; }
}

build_wx() {
  fetch_source wxwidgets3.2 "$work/wx" >/dev/null
  local src
  src=$(find "$work/wx" -mindepth 1 -maxdepth 1 -type d | head -1)
  mkdir -p "$src/build-msw"
  # Base and core only, with what the window uses; the other libraries and the
  # large controls nothing here shows are left out to keep the cache cheap.
  (cd "$src/build-msw" && ../configure --host=$host --build=x86_64-linux-gnu --prefix="$prefix" \
    --with-msw --disable-shared --enable-unicode --without-subdirs --disable-debug_info \
    --with-libpng=sys --with-zlib=sys --without-libjpeg --without-libtiff --without-expat \
    --without-regex --without-liblzma --without-opengl --without-libcurl \
    --disable-xrc --disable-html --disable-htmlhelp --disable-help --disable-mshtmlhelp \
    --disable-aui --disable-propgrid --disable-ribbon --disable-richtext --disable-stc \
    --disable-webview --disable-mediactrl --disable-sound --disable-debugreport \
    --disable-sockets --disable-ipv6 --disable-protocol --disable-url --disable-fs_inet \
    --disable-webrequest --disable-dialupman --disable-grid --disable-dataviewctrl \
    --disable-calendar --disable-datepick --disable-timepick --disable-wizarddlg \
    --disable-joystick --disable-printarch --disable-postscript --disable-svg \
    --disable-richtooltip --disable-treelist --disable-notifmsg --disable-taskbaricon \
    >"$work/wx.log" 2>&1 &&
    make -j"$jobs" >>"$work/wx.log" 2>&1 && make install >>"$work/wx.log" 2>&1) ||
    { tail -60 "$work/wx.log" >&2; return 1; }
}

build_gtest() {
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF >"$work/gtest.log" 2>&1 &&
    cmake --build "$work/gtest" -j "$jobs" >>"$work/gtest.log" 2>&1 &&
    cmake --install "$work/gtest" >>"$work/gtest.log" 2>&1 ||
    { tail -40 "$work/gtest.log" >&2; return 1; }
}

# Debian's headers of the header-only libraries, and package files that give
# the targets our CMake files link.
headers() {
  mkdir -p "$prefix/include" "$prefix/lib/cmake/fmt" "$prefix/lib/cmake/CLI11" \
    "$prefix/lib/cmake/nlohmann_json"
  cp -r /usr/include/fmt /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  cat >"$prefix/lib/cmake/fmt/fmt-config.cmake" <<'EOF'
# Debian's {fmt} headers, used header-only.
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  add_library(fmt::fmt-header-only ALIAS fmt::fmt)
endif()
set(fmt_FOUND TRUE)
EOF
  cat >"$prefix/lib/cmake/CLI11/CLI11Config.cmake" <<'EOF'
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
set(CLI11_FOUND TRUE)
EOF
  cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<EOF
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
set(nlohmann_json_FOUND TRUE)
EOF
  printf 'set(PACKAGE_VERSION "%s")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' \
    "$(installed_version nlohmann-json3-dev | sed 's/-.*//')" \
    >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
}

log "building into $prefix (once; this takes a while)"
headers
timed libpng build_png
timed gmp build_gmp
timed googletest build_gtest
timed wxWidgets build_wx
rm -rf "$work"
touch "$prefix/complete"
echo "$prefix"
