# Third-party libraries as imported targets with one name on both platforms:
#   vellantro::samplerate  vellantro::vorbisfile  vellantro::mpg123  vellantro::speexdsp  vellantro::imgui
#   vellantro::pulse, vellantro::glfw_gl, vellantro::x11  (Linux only)
# On Linux they come from Debian's -dev packages through pkg-config; for the Windows
# cross build from the prefix that scripts/build-windows-deps.sh fills.
find_package(Threads REQUIRED)

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VDEP_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
    pkg_check_modules(VDEP_VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
    pkg_check_modules(VDEP_MPG123 REQUIRED IMPORTED_TARGET libmpg123)
    pkg_check_modules(VDEP_SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
    pkg_check_modules(VDEP_PULSE REQUIRED IMPORTED_TARGET libpulse)
    pkg_check_modules(VDEP_IMGUI REQUIRED IMPORTED_TARGET imgui)
    pkg_check_modules(VDEP_GLFW REQUIRED IMPORTED_TARGET glfw3 gl)
    pkg_check_modules(VDEP_X11 REQUIRED IMPORTED_TARGET x11 xi)
    add_library(vellantro::samplerate ALIAS PkgConfig::VDEP_SAMPLERATE)
    add_library(vellantro::vorbisfile ALIAS PkgConfig::VDEP_VORBISFILE)
    add_library(vellantro::mpg123 ALIAS PkgConfig::VDEP_MPG123)
    add_library(vellantro::speexdsp ALIAS PkgConfig::VDEP_SPEEXDSP)
    add_library(vellantro::pulse ALIAS PkgConfig::VDEP_PULSE)
    add_library(vellantro_imgui_linux INTERFACE)
    target_link_libraries(vellantro_imgui_linux INTERFACE PkgConfig::VDEP_IMGUI
                          PkgConfig::VDEP_GLFW ${CMAKE_DL_LIBS})
    add_library(vellantro::imgui ALIAS vellantro_imgui_linux)
    add_library(vellantro::glfw_gl ALIAS PkgConfig::VDEP_GLFW)
    add_library(vellantro::x11 ALIAS PkgConfig::VDEP_X11)
    find_package(GTest REQUIRED)
    find_package(benchmark QUIET)
else()
    include(${CMAKE_CURRENT_LIST_DIR}/windows_dependencies.cmake)
endif()

include(GoogleTest)
