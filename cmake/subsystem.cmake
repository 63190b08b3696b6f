# A subsystem is one static library: the portable sources of its folder plus the
# sources of its platform folder (win32/ or linux/). Adding a file needs no edit here.
# DEPS apply everywhere; LINUX_DEPS and WIN32_DEPS only on that platform.
function(vellantro_subsystem name)
    cmake_parse_arguments(ARG "" "" "DEPS;LINUX_DEPS;WIN32_DEPS" ${ARGN})
    if(WIN32)
        list(APPEND ARG_DEPS ${ARG_WIN32_DEPS})
    else()
        list(APPEND ARG_DEPS ${ARG_LINUX_DEPS})
    endif()
    file(GLOB portable CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB platform CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${VELLANTRO_PLATFORM}/*.cpp)
    set(target vellantro_${name})
    if(portable OR platform)
        add_library(${target} STATIC ${portable} ${platform})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE vellantro_warnings)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# A test suite per subsystem: tests/<name>/*_test.cpp plus tests/<name>/<platform>/.
# Files named *_concurrency_test.cpp form a second executable labelled "concurrency",
# the set the ThreadSanitizer build runs. RESOURCE_LOCK names a shared resource (such as
# the X display) whose tests must not run at the same time as other users of it.
function(vellantro_test_suite name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS" ${ARGN})
    set(VELLANTRO_SUITE_LOCK "${ARG_RESOURCE_LOCK}")
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${VELLANTRO_PLATFORM}/*_test.cpp)
    set(plain)
    set(concurrent)
    foreach(f IN LISTS all)
        if(f MATCHES "_concurrency_test\\.cpp$")
            list(APPEND concurrent ${f})
        else()
            list(APPEND plain ${f})
        endif()
    endforeach()
    if(plain)
        vellantro_test_executable(test_${name} "unit" "${plain}" "${ARG_LIBS}")
    endif()
    if(concurrent)
        vellantro_test_executable(test_${name}_concurrency "concurrency" "${concurrent}"
                                  "${ARG_LIBS}")
    endif()
endfunction()

function(vellantro_test_executable target label sources libs)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${libs} vellantro_test_support vellantro_warnings)
    if(CMAKE_CROSSCOMPILING)
        # Under Wine each process start is costly: one ctest entry per executable.
        add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
        set_tests_properties(${target} PROPERTIES LABELS "${label}" TIMEOUT 900)
    else()
        set(lock_property)
        if(VELLANTRO_SUITE_LOCK)
            set(lock_property RESOURCE_LOCK ${VELLANTRO_SUITE_LOCK})
        endif()
        gtest_discover_tests(${target} PROPERTIES LABELS "${label}" TIMEOUT 300
                             ${lock_property} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
