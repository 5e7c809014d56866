# Helpers shared by the build files.

# hv_core_library(<name> <folder>... [EXCLUDE <file>...]): a static library from the .cpp files
# directly in the folders, less the files named (they belong to a floor below, docs/architecture.md).
function(hv_core_library name)
    cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
    set(sources)
    foreach(dir IN LISTS ARG_UNPARSED_ARGUMENTS)
        file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND sources ${dir_sources})
    endforeach()
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/${excluded})
    endforeach()
    if(NOT sources)
        set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}
                                              ${PROJECT_SOURCE_DIR}/com/${HV_PLATFORM}/include)
endfunction()

# hv_speaks_com(<target>...): a COM object is released through IUnknown, never deleted through an
# interface pointer, and the system's interfaces have no virtual destructor: the targets whose code
# includes the COM vocabulary are exempt from that check, each for itself (the exemption does not
# travel with hv_com to its users).
function(hv_speaks_com)
    foreach(target IN LISTS ARGN)
        target_compile_options(${target} PRIVATE -Wno-non-virtual-dtor)
    endforeach()
endfunction()

# hv_ship_locale(<target>): copy the translation file into Locale/ beside the target's executable.
function(hv_ship_locale target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/Locale
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/common/locale/HVVazozAdivu.tmx
                $<TARGET_FILE_DIR:${target}>/Locale/HVVazozAdivu.tmx
        VERBATIM)
endfunction()

# hv_unit_test(<name> <folder> LIBS <libs>...): one gtest executable from tests/<folder>/*.cpp.
function(hv_unit_test name folder)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} hv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests that read files of the source tree find it here, whatever the compiler makes of paths.
    target_compile_definitions(${name} PRIVATE HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

# hv_release_binary(<target>): a shipped Windows binary leaves the build stripped, its debug
# information kept beside it in <file>.debug (named in the binary's .gnu_debuglink, for gdb and
# addr2line), never shipped in the package.
function(hv_release_binary target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
                $<TARGET_FILE_NAME:${target}>.debug
        COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE_NAME:${target}>
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endfunction()
