# Token and application functions of the token manager, included by
# keycore/CMakeLists.txt.
#  - KEYCORE_TOKENAPP_SOURCES: compiled into libkeycore (keycore_objects).
#  - keycore/tests/tokenapp: the token-information conversion, and the
#    functions through the token manager against the virtual key.
#  - keycore/tools: programs that use libkeycore.so as an application does.

set(KEYCORE_TOKENAPP_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KEYCORE_TOKENAPP_TREE "${KEYCORE_TOKENAPP_DIR}/../../.." ABSOLUTE)

set(KEYCORE_TOKENAPP_SOURCES
  ${KEYCORE_TOKENAPP_DIR}/AppSetupFunctions.cpp
  ${KEYCORE_TOKENAPP_DIR}/InitPrompts.cpp
  ${KEYCORE_TOKENAPP_DIR}/TokenFunctions.cpp
  ${KEYCORE_TOKENAPP_DIR}/TokenInfoImage.cpp)
set_source_files_properties(${KEYCORE_TOKENAPP_SOURCES} PROPERTIES INCLUDE_DIRECTORIES "${KEYCORE_TOKENAPP_DIR}")

if(QX_BUILD_TESTS AND NOT TARGET keycore_tokenapp_unit_test
   AND EXISTS ${KEYCORE_TOKENAPP_TREE}/keycore/tests/tokenapp/CMakeLists.txt)
  add_subdirectory(${KEYCORE_TOKENAPP_TREE}/keycore/tests/tokenapp ${CMAKE_BINARY_DIR}/keycore/tests/tokenapp)
endif()
if(NOT TARGET qxkc_sign AND EXISTS ${KEYCORE_TOKENAPP_TREE}/keycore/tools/CMakeLists.txt)
  add_subdirectory(${KEYCORE_TOKENAPP_TREE}/keycore/tools ${CMAKE_BINARY_DIR}/keycore/tools)
endif()
