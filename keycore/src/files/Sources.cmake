# File and data-object functions of the token manager, included by
# keycore/CMakeLists.txt.
#  - KEYCORE_FILES_SOURCES: compiled into libkeycore (keycore_objects).
#  - keycore/tests/files: creation template and data-object area bytes, and
#    the functions through the token manager against the virtual key.

set(KEYCORE_FILES_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KEYCORE_FILES_TREE "${KEYCORE_FILES_DIR}/../../.." ABSOLUTE)

set(KEYCORE_FILES_SOURCES
  ${KEYCORE_FILES_DIR}/FileRecords.cpp
  ${KEYCORE_FILES_DIR}/FileFunctions.cpp
  ${KEYCORE_FILES_DIR}/DataObjectFunctions.cpp)

if(QX_BUILD_TESTS AND NOT TARGET keycore_files_stack_tests
   AND EXISTS ${KEYCORE_FILES_TREE}/keycore/tests/files/CMakeLists.txt)
  add_subdirectory(${KEYCORE_FILES_TREE}/keycore/tests/files ${CMAKE_BINARY_DIR}/keycore/tests/files)
endif()
