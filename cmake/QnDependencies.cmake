# Every outside library comes from a Debian package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(QN_PCRE REQUIRED IMPORTED_TARGET libpcre)
pkg_check_modules(QN_CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(QN_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(QN_FFTW3 REQUIRED IMPORTED_TARGET fftw3 fftw3f)
pkg_check_modules(QN_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(QN_SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)
# The host's audio: ALSA playback and libsoxr rate conversion for file output; libsoxr also
# converts the engine's inserted audio to the channel's rate.
pkg_check_modules(QN_ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(QN_SOXR REQUIRED IMPORTED_TARGET soxr)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

find_path(QN_MBEDTLS_INCLUDE mbedtls/md5.h REQUIRED)
find_library(QN_MBEDCRYPTO_LIB mbedcrypto REQUIRED)
# MD5 of mbed TLS, as an imported target (the layout check keeps qn_ names for the layers).
add_library(MbedTLS::mbedcrypto INTERFACE IMPORTED)
target_include_directories(MbedTLS::mbedcrypto INTERFACE ${QN_MBEDTLS_INCLUDE})
target_link_libraries(MbedTLS::mbedcrypto INTERFACE ${QN_MBEDCRYPTO_LIB})

if(QN_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QN_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(QN_BENCH OFF)
  endif()
endif()

# Test-only tools run with Debian's own python3, not one earlier on the PATH.
find_program(QN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT QN_PYTHON3)
  find_program(QN_PYTHON3 python3)
endif()
find_program(QN_SOX sox)
find_program(QN_XMLLINT xmllint)
