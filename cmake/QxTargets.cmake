# Common build rules for every deliverable.
#
# All shared libraries land in one folder under their exact file names
# (lib<name>.so, no version suffix): the libraries find each other by
# directory at run time, never by link-time dependency. Programs land in bin/.

set(QX_LIB_DIR ${CMAKE_BINARY_DIR}/lib CACHE INTERNAL "")
set(QX_BIN_DIR ${CMAKE_BINARY_DIR}/bin CACHE INTERNAL "")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${QX_LIB_DIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${QX_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)

# Hidden by default: each library exports only its documented names.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-Wall -Wextra)

# CI builds with warnings as errors (tools/test.sh turns this on).
option(QX_WERROR "Treat compiler warnings as errors" OFF)
if(QX_WERROR)
  add_compile_options(-Werror)
endif()

if(QX_SANITIZE)
  # Undefined behaviour stops the program, as an AddressSanitizer report
  # does, so that a test meeting it fails.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # ASan refuses libraries opened with RTLD_DEEPBIND.
  add_compile_definitions(QX_NO_DEEPBIND=1)
endif()

# qx_shared_library(<target> <output-name> SOURCES...)
# Builds lib<output-name>.so into the common library folder.
function(qx_shared_library target output_name)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY ${QX_LIB_DIR})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# qx_gtest(<target> SOURCES... [LIBS ...]) — a GoogleTest program run by CTest.
function(qx_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE GTest::gtest_main GTest::gmock ${ARG_LIBS}
                        ${CMAKE_DL_LIBS} Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    QX_LIB_DIR="${QX_LIB_DIR}" QX_BIN_DIR="${QX_BIN_DIR}"
    QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 PROPERTIES ${ARG_PROPERTIES})
endfunction()

find_package(Threads REQUIRED)
