# Third-party libraries of the Windows cross build, imported from the prefix that
# scripts/build-windows-deps.sh fills (VELLANTRO_WINDEPS_PREFIX), under the same target
# names as on Linux, plus GTest::gtest, GTest::gmock and GTest::gtest_main.
set(VELLANTRO_WINDEPS_PREFIX "" CACHE PATH
    "Prefix with the MinGW builds of the third-party libraries (scripts/build-windows-deps.sh)")
if(NOT VELLANTRO_WINDEPS_PREFIX OR NOT EXISTS "${VELLANTRO_WINDEPS_PREFIX}/.complete")
    message(FATAL_ERROR
        "VELLANTRO_WINDEPS_PREFIX ('${VELLANTRO_WINDEPS_PREFIX}') is not a complete "
        "Windows dependency prefix. Run scripts/build-windows-deps.sh and pass the folder "
        "it prints: cmake --preset windows -DVELLANTRO_WINDEPS_PREFIX=<folder>")
endif()

set(_windeps_include "${VELLANTRO_WINDEPS_PREFIX}/include")
set(_windeps_lib "${VELLANTRO_WINDEPS_PREFIX}/lib")

# vellantro_windeps_import(<target> <library file name> [LINK <more>...] [INCLUDE <dirs>...])
function(vellantro_windeps_import target file)
    cmake_parse_arguments(ARG "" "" "LINK;INCLUDE" ${ARGN})
    set(path "${_windeps_lib}/${file}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "Windows dependency ${path} is missing; rebuild the prefix")
    endif()
    if(NOT ARG_INCLUDE)
        set(ARG_INCLUDE "${_windeps_include}")
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION "${path}"
        INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDE}"
        INTERFACE_LINK_LIBRARIES "${ARG_LINK}")
endfunction()

vellantro_windeps_import(vellantro::samplerate libsamplerate.a)
vellantro_windeps_import(vellantro_windeps_ogg libogg.a)
vellantro_windeps_import(vellantro_windeps_vorbis libvorbis.a LINK vellantro_windeps_ogg)
vellantro_windeps_import(vellantro::vorbisfile libvorbisfile.a LINK vellantro_windeps_vorbis)
# mpg123's Windows file helpers use the path functions of shlwapi.
vellantro_windeps_import(vellantro::mpg123 libmpg123.a LINK shlwapi)
vellantro_windeps_import(vellantro::ebur128 libebur128.a)
vellantro_windeps_import(vellantro::imgui libimgui.a
    INCLUDE "${_windeps_include}/imgui"
    LINK d3d11 dxgi d3dcompiler dwmapi gdi32 imm32)

# The browser phone server: OpenSSL (its Windows entropy and certificate store calls
# need bcrypt and crypt32), the Boost headers of Beast and Asio (Winsock), libqrencode.
vellantro_windeps_import(vellantro_windeps_crypto libcrypto.a LINK ws2_32 gdi32 crypt32 bcrypt)
vellantro_windeps_import(vellantro_windeps_ssl libssl.a LINK vellantro_windeps_crypto)
add_library(vellantro_openssl INTERFACE)
target_link_libraries(vellantro_openssl INTERFACE vellantro_windeps_ssl vellantro_windeps_crypto)
add_library(vellantro::openssl ALIAS vellantro_openssl)
vellantro_windeps_import(vellantro::qrencode libqrencode.a)
if(NOT EXISTS "${_windeps_include}/boost/beast.hpp")
    message(FATAL_ERROR "The Boost headers are missing from ${_windeps_include}; rebuild the prefix")
endif()
add_library(vellantro_boost_beast INTERFACE)
target_include_directories(vellantro_boost_beast SYSTEM INTERFACE "${_windeps_include}")
target_link_libraries(vellantro_boost_beast INTERFACE ws2_32 mswsock Threads::Threads)
# Asio asks for the Windows version it may use: Windows 10.
target_compile_definitions(vellantro_boost_beast INTERFACE BOOST_ASIO_NO_DEPRECATED
                           _WIN32_WINNT=0x0A00)
add_library(vellantro::boost_beast ALIAS vellantro_boost_beast)

vellantro_windeps_import(GTest::gtest libgtest.a LINK Threads::Threads)
vellantro_windeps_import(GTest::gmock libgmock.a LINK GTest::gtest)
vellantro_windeps_import(GTest::gtest_main libgtest_main.a LINK GTest::gtest)
vellantro_windeps_import(GTest::gmock_main libgmock_main.a LINK GTest::gmock)
