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
# spdlog and fmt are used from their headers alone: their shared libraries would be two more for
# every program to load and bind at start.
set_target_properties(spdlog::spdlog_header_only PROPERTIES
  INTERFACE_LINK_LIBRARIES "Threads::Threads;fmt::fmt-header-only")

find_path(QN_MBEDTLS_INCLUDE mbedtls/md5.h REQUIRED)
find_library(QN_MBEDCRYPTO_LIB mbedcrypto REQUIRED)
# MD5 of mbed TLS, as an imported target (the layout check keeps qn_ names for the layers).
add_library(MbedTLS::mbedcrypto INTERFACE IMPORTED)
target_include_directories(MbedTLS::mbedcrypto INTERFACE ${QN_MBEDTLS_INCLUDE})
target_link_libraries(MbedTLS::mbedcrypto INTERFACE ${QN_MBEDCRYPTO_LIB})

# Programs link the archives of the outside C libraries that Debian ships as archives as well
# (PCRE, utf8proc, FFTW3, mbed TLS): each shared library costs every process its loading and the
# dynamic loader's symbol lookups before main, which a short sentence's whole run feels. Shared
# objects (the plug-in) keep the shared libraries, whose code is built to be position-independent.
# Opus stays shared: its archive's internal names meet those of our own codec.
function(qn_programs_link_archives target)
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  set(chosen)
  foreach(lib IN LISTS libs)
    set(archive "")
    if(lib MATCHES "^(/.*)\\.so$")
      set(archive "${CMAKE_MATCH_1}.a")
    endif()
    if(archive AND EXISTS "${archive}")
      list(APPEND chosen "$<IF:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,${archive},${lib}>")
    else()
      list(APPEND chosen "${lib}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${chosen}")
endfunction()
foreach(outside PkgConfig::QN_PCRE PkgConfig::QN_UTF8PROC PkgConfig::QN_FFTW3 MbedTLS::mbedcrypto)
  qn_programs_link_archives(${outside})
endforeach()

# Programs carry their relative relocations packed (one word per run of addresses, where each
# took three), so that the dynamic loader has less to read and apply at start.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" QN_HAVE_PACKED_RELOCS)
if(QN_HAVE_PACKED_RELOCS)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:LINKER:-z,pack-relative-relocs>")
endif()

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
