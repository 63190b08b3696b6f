# Third-party libraries as imported targets with one name on both platforms:
#   vellantro::samplerate  vellantro::vorbisfile  vellantro::mpg123  vellantro::ebur128
#   vellantro::imgui  vellantro::boost_beast  vellantro::openssl  vellantro::qrencode
#   vellantro::pulse, vellantro::glfw_gl, vellantro::x11  (Linux only)
# On Linux they come from Debian's -dev packages through pkg-config; for the Windows
# cross build from the prefix that scripts/build-windows-deps.sh fills.
find_package(Threads REQUIRED)

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VDEP_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
    pkg_check_modules(VDEP_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
    pkg_check_modules(VDEP_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
    pkg_check_modules(VDEP_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
    pkg_check_modules(VDEP_PULSE REQUIRED IMPORTED_TARGET libpulse)
    pkg_check_modules(VDEP_IMGUI REQUIRED IMPORTED_TARGET imgui)
    pkg_check_modules(VDEP_GLFW REQUIRED IMPORTED_TARGET glfw3 gl)
    pkg_check_modules(VDEP_X11 REQUIRED IMPORTED_TARGET x11 xi)
    add_library(vellantro::samplerate ALIAS PkgConfig::VDEP_SAMPLERATE)
    add_library(vellantro::vorbisfile ALIAS PkgConfig::VDEP_VORBISFILE)
    add_library(vellantro::mpg123 ALIAS PkgConfig::VDEP_MPG123)
    add_library(vellantro::ebur128 ALIAS PkgConfig::VDEP_EBUR128)
    add_library(vellantro::pulse ALIAS PkgConfig::VDEP_PULSE)
    add_library(vellantro_imgui_linux INTERFACE)
    target_link_libraries(vellantro_imgui_linux INTERFACE PkgConfig::VDEP_IMGUI
                          PkgConfig::VDEP_GLFW ${CMAKE_DL_LIBS})
    add_library(vellantro::imgui ALIAS vellantro_imgui_linux)
    add_library(vellantro::glfw_gl ALIAS PkgConfig::VDEP_GLFW)
    add_library(vellantro::x11 ALIAS PkgConfig::VDEP_X11)
    # The browser phone server.
    find_package(Boost 1.74 REQUIRED)
    find_package(OpenSSL 3 REQUIRED)
    pkg_check_modules(VDEP_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
    add_library(vellantro_boost_beast INTERFACE)
    target_link_libraries(vellantro_boost_beast INTERFACE Boost::headers Threads::Threads)
    target_compile_definitions(vellantro_boost_beast INTERFACE BOOST_ASIO_NO_DEPRECATED)
    add_library(vellantro::boost_beast ALIAS vellantro_boost_beast)
    add_library(vellantro_openssl INTERFACE)
    target_link_libraries(vellantro_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
    add_library(vellantro::openssl ALIAS vellantro_openssl)
    add_library(vellantro::qrencode ALIAS PkgConfig::VDEP_QRENCODE)
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
else()
    include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
endif()

include(GoogleTest)
