# libFuzzer targets for the parsers of outside input (wire frames, APDU
# answers, DER).
#
#   qx_fuzz_target(<name> SOURCES <files...> [LIBS <targets...>]
#                  [INCLUDES <folders...>] CORPUS <seed folder>)
#
# With clang and -DQX_FUZZ=ON (tools/fuzz.sh) each target is a libFuzzer
# program built with AddressSanitizer and UndefinedBehaviorSanitizer into
# <build>/fuzz/<name>, and every target joins `qx_fuzz_all`; the whole tree is
# then compiled with coverage instrumentation. Without QX_FUZZ the same
# source is built against a small driver as <name>_replay, and CTest runs it
# over the committed seed corpus, so a target never stops compiling and its
# seeds stay a regression test.
#
# The source defines LLVMFuzzerTestOneInput(const uint8_t*, size_t).
# INCLUDES are private include folders of the program, e.g. of a library's
# units that the target compiles itself.

option(QX_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

set(QX_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz/targets.txt)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
file(WRITE ${QX_FUZZ_LIST} "")

if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QX_NO_DEEPBIND=1)
  add_custom_target(qx_fuzz_all)
endif()

function(qx_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "qx_fuzz_target(${name}): CORPUS folder missing")
  endif()
  if(NOT IS_DIRECTORY ${ARG_CORPUS})
    message(FATAL_ERROR "qx_fuzz_target(${name}): seed folder ${ARG_CORPUS} does not exist")
  endif()
  if(QX_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(qx_fuzz_all ${name})
    file(APPEND ${QX_FUZZ_LIST} "${name} ${ARG_CORPUS}\n")
  else()
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/QxFuzzReplay.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS})
    target_include_directories(${name}_replay PRIVATE ${ARG_INCLUDES})
    set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    if(QX_BUILD_TESTS)
      add_test(NAME ${name}_seeds COMMAND ${name}_replay ${ARG_CORPUS})
      set_tests_properties(${name}_seeds PROPERTIES LABELS fuzz TIMEOUT 120)
    endif()
  endif()
endfunction()
