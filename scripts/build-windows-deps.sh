#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross build with MinGW-w64 from
# Debian's source packages: Dear ImGui (core, Win32 and DX11 back ends), libsamplerate,
# libmpg123, libogg, libvorbis (+vorbisfile), the loudness meter (libebur128), the browser phone's OpenSSL (static libssl and libcrypto,
# no programs), the Boost headers (Beast and Asio are header-only: no Boost build),
# libqrencode, and GoogleTest/GoogleMock.
#
# They are installed into a per-user cache folder keyed by the libraries' versions:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vellantro/windeps-<key>/
# A complete prefix is reused as it is. On success the prefix path is the only line on
# standard output; progress goes to standard error.
#
# Run as root on a fresh Debian 12 machine it installs the packages it needs itself.
# Fetching the sources needs a deb-src entry: the script adds one for the same archive
# as /etc/apt/sources.list.d/debian.sources in its own file
# (/etc/apt/sources.list.d/vellantro-src.sources) and removes it afterwards.
set -euo pipefail

readonly RECIPE_REVISION=2
readonly SOURCE_PACKAGES=(imgui libsamplerate mpg123 libogg libvorbis libebur128
    openssl qrencode boost1.74)
readonly REQUIRED_DEBS=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64 dpkg-dev cmake
    ninja-build make perl googletest xz-utils bzip2)
readonly SRC_ENTRY=/etc/apt/sources.list.d/vellantro-src.sources
readonly DEBIAN_SOURCES=/etc/apt/sources.list.d/debian.sources

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
toolchain="$here/../cmake/mingw-w64-x86_64.cmake"
toolchain="$(cd "$(dirname "$toolchain")" && pwd)/$(basename "$toolchain")"
jobs="$(nproc 2>/dev/null || echo 2)"

say() { echo "build-windows-deps: $*" >&2; }
die() {
    say "error: $*"
    exit 1
}

as_root() {
    if [[ "$(id -u)" -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo "$@"
    else
        die "'$*' needs root; run this script as root (or with password-less sudo) once"
    fi
}

# --- packages -------------------------------------------------------------------------

apt_updated=0
apt_update_once() {
    if [[ $apt_updated -eq 0 ]]; then
        say "apt-get update"
        as_root apt-get update -qq >&2
        apt_updated=1
    fi
}

install_missing_debs() {
    local missing=()
    local p
    for p in "${REQUIRED_DEBS[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        say "installing missing packages: ${missing[*]}"
        apt_update_once
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
            --no-install-recommends "${missing[@]}" >&2
    fi
}

readonly VERSION_PACKAGES=(libimgui-dev libsamplerate0 libmpg123-0 libogg0 libvorbis0a
    libebur128-1 libssl3 libqrencode4 libboost1.74-dev)

# Debian version of each source package, read from a binary package it builds (binNMU
# suffixes dropped), so the key is known before anything is fetched. One apt-cache call:
# each one reads the whole package cache.
versions_text() {
    local candidates p v
    candidates="$(apt-cache policy "${VERSION_PACKAGES[@]}" 2>/dev/null |
        awk '/^[^ ]/ {pkg = $1; sub(/:$/, "", pkg)} /Candidate:/ {print pkg, $2}')"
    for p in "${VERSION_PACKAGES[@]}"; do
        v="$(awk -v p="$p" '$1 == p {print $2}' <<<"$candidates")"
        if [[ -z "$v" || "$v" == "(none)" ]]; then
            v="$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)"
        fi
        [[ -n "$v" && "$v" != "(none)" ]] || die "no version known for package $p (apt-get update?)"
        echo "$p ${v%+b[0-9]*}"
    done
    echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
    echo "mingw $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
    echo "recipe $RECIPE_REVISION"
}

# --- sources --------------------------------------------------------------------------

remove_src_entry() {
    if [[ -f "$SRC_ENTRY" ]]; then
        as_root rm -f "$SRC_ENTRY"
        say "removed $SRC_ENTRY"
    fi
}

# The Debian part (packaging only, no patches) of the loudness meter and of libqrencode
# is missing from some mirrors while the .dsc and upstream tarball come through: then
# the upstream tarball is unpacked alone, once its checksum matches the .dsc. Other
# packages carry Debian's patches and must come whole.
upstream_only() {
    local into="$1" pkg="$2" dsc orig sum
    [[ "$pkg" == libebur128 || "$pkg" == qrencode ]] || return 1
    dsc="$(find "$into" -maxdepth 1 -name "${pkg}_*.dsc" | head -n1)"
    orig="$(find "$into" -maxdepth 1 -name "${pkg}_*.orig.tar.*" | head -n1)"
    [[ -n "$dsc" && -n "$orig" ]] || return 1
    sum="$(sha256sum "$orig" | cut -d' ' -f1)"
    grep -q "^ $sum $(stat -c %s "$orig") $(basename "$orig")\$" "$dsc" || return 1
    say "$pkg: Debian part not found; using the checked upstream tarball $(basename "$orig")"
    mkdir -p "$into/$pkg-upstream" && tar -xf "$orig" -C "$into/$pkg-upstream" --strip-components=1
}

# Security updates reach the binary archive before some mirrors carry their source:
# then the newest earlier Debian version that comes whole is taken (OpenSSL only; its
# updates follow one another closely). The version taken goes into the prefix's
# VERSIONS file.
earlier_release() {
    local into="$1" pkg="$2" v
    [[ "$pkg" == openssl ]] || return 1
    while read -r v; do
        say "$pkg: trying the earlier Debian version $v"
        if (cd "$into" && apt-get source -qq -o APT::Sandbox::User=root "$pkg=$v" >&2); then
            echo "source $pkg $v" >>"$into/FETCHED"
            return 0
        fi
    done < <(apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -u -r -V | tail -n +2)
    return 1
}

fetch_sources() {
    local into="$1"
    [[ -f "$DEBIAN_SOURCES" ]] || die "$DEBIAN_SOURCES not found; cannot derive a deb-src entry"
    say "adding $SRC_ENTRY (deb-src for the archive of $DEBIAN_SOURCES)"
    sed -e 's/^Types:.*/Types: deb-src/' "$DEBIAN_SOURCES" | as_root tee "$SRC_ENTRY" >/dev/null
    trap remove_src_entry EXIT
    say "apt-get update (source indexes)"
    as_root apt-get update -qq -o Dir::Etc::sourcelist="$SRC_ENTRY" \
        -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0 >&2
    local pkg spec
    for pkg in "${SOURCE_PACKAGES[@]}"; do
        # One package per call: a call naming several fails as a whole. mpg123's
        # signature file is missing from the main pool, so take the security suite.
        spec="$pkg"
        [[ "$pkg" == mpg123 ]] && spec="mpg123/bookworm-security"
        say "apt-get source $spec"
        (cd "$into" && apt-get source -qq -o APT::Sandbox::User=root "$spec" >&2) ||
            upstream_only "$into" "$pkg" || earlier_release "$into" "$pkg" ||
            die "apt-get source $spec failed"
    done
    remove_src_entry
    trap - EXIT
}

source_dir() {
    local d
    d="$(find "$1" -maxdepth 1 -mindepth 1 -type d -name "$2-*" | head -n1)"
    [[ -n "$d" ]] || die "source folder of $2 not found in $1"
    echo "$d"
}

# --- builds ---------------------------------------------------------------------------

cmake_build() {
    local name="$1" src="$2" prefix="$3"
    shift 3
    say "building $name"
    cmake -S "$src" -B "$work/build-$name" -G Ninja --log-level=WARNING \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELLANTRO_WINDEPS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_POLICY_DEFAULT_CMP0077=NEW -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
        "$@" >"$work/$name.log" 2>&1 || {
        tail -n 40 "$work/$name.log" >&2
        die "configuring $name failed (log: $work/$name.log)"
    }
    cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
        cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 || {
        tail -n 40 "$work/$name.log" >&2
        die "building $name failed (log: $work/$name.log)"
    }
}

# Dear ImGui has no build system of its own: a small CMake project compiles the core
# and the Win32 + DX11 back ends into one static library, laid out like Debian's
# headers (include/imgui/, include/imgui/backends/).
build_imgui() {
    local src="$1" prefix="$2" proj="$work/imgui-project"
    for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
        backends/imgui_impl_win32.cpp backends/imgui_impl_dx11.cpp; do
        [[ -f "$src/$f" ]] || die "imgui source lacks $f"
    done
    mkdir -p "$proj"
    cat >"$proj/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(imgui_win LANGUAGES CXX)
set(S "$src")
add_library(imgui STATIC \${S}/imgui.cpp \${S}/imgui_draw.cpp \${S}/imgui_tables.cpp
    \${S}/imgui_widgets.cpp \${S}/imgui_demo.cpp \${S}/backends/imgui_impl_win32.cpp
    \${S}/backends/imgui_impl_dx11.cpp)
target_include_directories(imgui PRIVATE \${S})
install(TARGETS imgui ARCHIVE DESTINATION lib)
install(FILES \${S}/imgui.h \${S}/imconfig.h \${S}/imgui_internal.h \${S}/imstb_rectpack.h
    \${S}/imstb_textedit.h \${S}/imstb_truetype.h DESTINATION include/imgui)
install(FILES \${S}/backends/imgui_impl_win32.h \${S}/backends/imgui_impl_dx11.h
    DESTINATION include/imgui/backends)
EOF
    cmake_build imgui "$proj" "$prefix"
}

# OpenSSL's own build system with its mingw64 target: only the two static libraries
# and the headers. The folders the library reads configuration, engines and modules
# from are compiled in; left at the prefix they would name a folder under C:\ that any
# user may create, so they point at the administrators' common-files folder instead.
build_openssl() {
    local src="$1" prefix="$2" dirs
    local ssl_dir="C:/Program Files/Common Files/SSL"
    dirs=(OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/modules")
    say "building openssl"
    mkdir -p "$work/build-openssl"
    (cd "$work/build-openssl" &&
        CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
            RANLIB=x86_64-w64-mingw32-ranlib RC=x86_64-w64-mingw32-windres \
            perl "$src/Configure" mingw64 no-shared no-tests no-module \
            --prefix="$prefix" --libdir=lib >"$work/openssl.log" 2>&1 &&
        make -j "$jobs" "${dirs[@]}" build_libs >>"$work/openssl.log" 2>&1 &&
        make "${dirs[@]}" install_dev >>"$work/openssl.log" 2>&1) || {
        tail -n 40 "$work/openssl.log" >&2
        die "building openssl failed (log: $work/openssl.log)"
    }
}

# Boost's source keeps each library's headers in libs/<name>/include/boost (nested
# ones too, such as libs/numeric/conversion); together they form include/boost as in
# Debian's libboost-dev. Beast's test helpers are left out.
install_boost_headers() {
    local src="$1" prefix="$2"
    say "installing the boost headers"
    mkdir -p "$prefix/include"
    (cd "$src" && find libs -type d -path '*/include/boost' -not -path 'libs/*/test/*' -prune \
        -exec cp -a {} "$prefix/include/" \;) || die "copying the boost headers failed"
}

build_all() {
    local prefix="$1" src="$work/src"
    mkdir -p "$src"
    fetch_sources "$src"
    build_imgui "$(source_dir "$src" imgui)" "$prefix"
    cmake_build samplerate "$(source_dir "$src" libsamplerate)" "$prefix" \
        -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON -DBUILD_TESTING=OFF
    cmake_build mpg123 "$(source_dir "$src" mpg123)/ports/cmake" "$prefix" \
        -DBUILD_PROGRAMS=OFF -DBUILD_LIBOUT123=OFF
    cmake_build ogg "$(source_dir "$src" libogg)" "$prefix" -DINSTALL_DOCS=OFF
    cmake_build vorbis "$(source_dir "$src" libvorbis)" "$prefix"
    cmake_build ebur128 "$(source_dir "$src" libebur128)" "$prefix" -DENABLE_INTERNAL_QUEUE_H=ON
    build_openssl "$(source_dir "$src" openssl)" "$prefix"
    cmake_build qrencode "$(source_dir "$src" qrencode)" "$prefix" -DWITH_TOOLS=NO -DWITHOUT_PNG=YES
    install_boost_headers "$(source_dir "$src" boost1.74)" "$prefix"
    cp -r /usr/src/googletest "$work/googletest"
    cmake_build googletest "$work/googletest" "$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# Every library the CMake side imports must be present for a prefix to count.
prefix_complete() {
    local p="$1" f
    [[ -f "$p/.complete" ]] || return 1
    for f in lib/libimgui.a lib/libsamplerate.a lib/libmpg123.a lib/libogg.a lib/libvorbis.a \
        lib/libvorbisfile.a lib/libebur128.a lib/libgtest.a lib/libgmock.a lib/libgtest_main.a \
        include/imgui/imgui.h include/imgui/backends/imgui_impl_dx11.h include/samplerate.h \
        include/mpg123.h include/vorbis/vorbisfile.h include/ebur128.h \
        include/gtest/gtest.h lib/libssl.a lib/libcrypto.a include/openssl/ssl.h lib/libqrencode.a \
        include/qrencode.h include/boost/beast.hpp include/boost/asio.hpp; do
        [[ -f "$p/$f" ]] || return 1
    done
}

main() {
    command -v apt-get >/dev/null || die "this script needs a Debian system (apt-get)"
    # First, so that the compiler's version is part of the key from the first run on.
    install_missing_debs
    local versions key cache prefix
    versions="$(versions_text 2>/dev/null)" || {
        apt_update_once
        versions="$(versions_text)"
    }
    key="$(printf '%s\n' "$versions" | sha256sum | cut -c1-16)"
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/vellantro"
    prefix="$cache/windeps-$key"

    if prefix_complete "$prefix"; then
        say "using cached libraries in $prefix"
        echo "$prefix"
        return 0
    fi

    # Runs at once share the cache and the deb-src entry: one builds, the others wait
    # for it and then use its prefix.
    mkdir -p "$cache"
    exec 9>"$prefix.lock"
    if ! flock -n 9; then
        say "another run is building $prefix; waiting for it"
        flock 9
    fi
    if prefix_complete "$prefix"; then
        say "using cached libraries in $prefix"
        echo "$prefix"
        return 0
    fi

    work="$(mktemp -d "$cache/windeps-work.XXXXXX")"
    local partial="$prefix.partial"
    rm -rf "$partial"
    say "building into $prefix (work folder $work)"
    printf '%s\n' "$versions" >&2
    build_all "$partial"
    {
        printf '%s\n' "$versions"
        cat "$work/src/FETCHED" 2>/dev/null || true
    } >"$partial/VERSIONS"
    touch "$partial/.complete"
    rm -rf "$prefix"
    mv "$partial" "$prefix"
    rm -rf "$work"
    prefix_complete "$prefix" || die "prefix $prefix is incomplete after the build"
    say "done: $prefix"
    echo "$prefix"
}

main "$@"
