#!/usr/bin/env bash
# Cross-builds the codec libraries JUCE needs (zlib, libpng, libjpeg, Ogg,
# Vorbis, FLAC) as static Windows libraries from Debian's source packages, and
# installs them with pkg-config files into PREFIX.
#
# Usage: build-codecs.sh TOOLCHAIN_FILE SOURCES_DIR WORK_DIR PREFIX
#   TOOLCHAIN_FILE  the CMake toolchain file of the target architecture
#   SOURCES_DIR     where `apt-get source` unpacks (shared by both architectures)
#   WORK_DIR        build folders
#   PREFIX          install prefix (include/, lib/, lib/pkgconfig/)
set -euo pipefail
toolchain="$1" sources="$2" work="$3" prefix="$4"
jobs="${BUILD_JOBS:-2}"
triple="$(sed -n 's/^set(HARLUNE_MINGW_TRIPLE \(.*\))$/\1/p' "$toolchain")"

packages=(zlib libpng1.6 libjpeg-turbo libogg libvorbis flac)

# Unpacks one source package (with Debian's patches applied) once; prints its
# folder.
unpack() {
    local package="$1"
    local folder
    folder="$(find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | sort | tail -1)"
    if [ -z "$folder" ]; then
        # Newest version first; a mirror may lack the sources of an update
        # (security archives often do), so older versions are tried in turn.
        local version
        for version in $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru); do
            if (cd "$sources" && apt-get source -qq "$package=$version" >>"$sources/apt-get-source.log" 2>&1); then
                break
            fi
        done
        folder="$(find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | sort | tail -1)"
        if [ -z "$folder" ]; then
            echo "build-codecs: apt-get source $package failed; see $sources/apt-get-source.log (scripts/install-deps.sh --windows sets up the deb-src lines)" >&2
            exit 1
        fi
    fi
    echo "$folder"
}

# Through ccache when there is one, so that a fresh build folder on a warm
# cache does not compile the libraries again.
launcher="$(command -v ccache || true)"

cmake_build() {
    local name="$1" source="$2"
    shift 2
    cmake -S "$source" -B "$work/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        ${launcher:+-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"} \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -Wno-dev "$@" >"$work/$name.configure.log"
    cmake --build "$work/$name" -j"$jobs" >"$work/$name.build.log"
    cmake --install "$work/$name" >"$work/$name.install.log"
}

# pkg-config file for a static library; Requires lines carry the link order.
write_pc() {
    local name="$1" version="$2" libs="$3" requires="${4:-}" cflags="${5:-}"
    cat >"$prefix/lib/pkgconfig/$name.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $name
Description: $name (static, for $triple)
Version: $version
Requires: $requires
Libs: -L\${libdir} $libs
Cflags: -I\${includedir} $cflags
PC
}

mkdir -p "$sources" "$work" "$prefix/include" "$prefix/lib/pkgconfig"

for package in "${packages[@]}"; do
    unpack "$package" >/dev/null
done

# Debian's zlib sources lack the mingw makefile, and zlib's CMake build names
# the static library differently on Windows; the library is small enough to
# compile directly.
src="$(unpack zlib)"
rm -rf "$work/zlib" && cp -a "$src" "$work/zlib"
(
    cd "$work/zlib"
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
        $launcher "$triple-gcc-posix" -O2 -c "$f.c" -o "$f.o"
    done
    "$triple-ar" rcs libz.a ./*.o
) >"$work/zlib.build.log" 2>&1
cp "$work/zlib/libz.a" "$prefix/lib/"
cp "$work/zlib/zlib.h" "$work/zlib/zconf.h" "$prefix/include/"
write_pc zlib "$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$work/zlib/zlib.h")" "-lz"

src="$(unpack libpng1.6)"
cmake_build libpng "$src" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
write_pc libpng "$(basename "$src" | sed 's/^libpng1.6-//')" "-lpng16" "zlib" "-I\${includedir}/libpng16"

src="$(unpack libjpeg-turbo)"
# Without SIMD no assembler is needed; JPEG decoding is not on a hot path.
cmake_build libjpeg "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
# JUCE's loader reads internal declarations as well, as Debian's -dev package
# allows.
cp "$src/jpegint.h" "$prefix/include/"
write_pc libjpeg "$(basename "$src" | sed 's/^libjpeg-turbo-//')" "-ljpeg"

src="$(unpack libogg)"
cmake_build libogg "$src" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
write_pc ogg "$(basename "$src" | sed 's/^libogg-//')" "-logg"

src="$(unpack libvorbis)"
cmake_build libvorbis "$src" -DOGG_INCLUDE_DIR="$prefix/include" -DOGG_LIBRARY="$prefix/lib/libogg.a"
vorbis_version="$(basename "$src" | sed 's/^libvorbis-//')"
write_pc vorbis "$vorbis_version" "-lvorbis" "ogg"
write_pc vorbisfile "$vorbis_version" "-lvorbisfile" "vorbis"
write_pc vorbisenc "$vorbis_version" "-lvorbisenc" "vorbis"

src="$(unpack flac)"
cmake_build flac "$src" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
# A static libFLAC must not be declared dllimport by its header.
write_pc flac "$(basename "$src" | sed 's/^flac-//')" "-lFLAC" "" "-DFLAC__NO_DLL"
