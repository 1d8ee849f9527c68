# Container functions of the token manager, included by keycore/CMakeLists.txt.
#  - KEYCORE_CONTAINER_SOURCES: compiled into libkeycore (keycore_objects).
#  - keycore/tests/container: the container functions through the token
#    manager against the virtual key.

set(KEYCORE_CONTAINER_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KEYCORE_CONTAINER_TREE "${KEYCORE_CONTAINER_DIR}/../../.." ABSOLUTE)

set(KEYCORE_CONTAINER_SOURCES ${KEYCORE_CONTAINER_DIR}/ContainerFunctions.cpp)
set_source_files_properties(${KEYCORE_CONTAINER_DIR}/ContainerFunctions.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${KEYCORE_CONTAINER_DIR}")

if(QX_BUILD_TESTS AND NOT TARGET keycore_container_stack_tests
   AND EXISTS ${KEYCORE_CONTAINER_TREE}/keycore/tests/container/CMakeLists.txt)
  add_subdirectory(${KEYCORE_CONTAINER_TREE}/keycore/tests/container ${CMAKE_BINARY_DIR}/keycore/tests/container)
endif()
