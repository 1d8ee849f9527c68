# Key and signing functions of the token manager, included by keycore/CMakeLists.txt.
#  - KEYCORE_KEYS_SOURCES: compiled into libkeycore (keycore_objects).
#  - keycore/tests/keys: the functions through the token manager against the
#    virtual key, results checked with OpenSSL.

set(KEYCORE_KEYS_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KEYCORE_KEYS_TREE "${KEYCORE_KEYS_DIR}/../../.." ABSOLUTE)

set(KEYCORE_KEYS_SOURCES
  ${KEYCORE_KEYS_DIR}/KeyPairFunctions.cpp
  ${KEYCORE_KEYS_DIR}/AsymCipherFunctions.cpp
  ${KEYCORE_KEYS_DIR}/SignFunctions.cpp
  ${KEYCORE_KEYS_DIR}/SymmFunctions.cpp
  ${KEYCORE_KEYS_DIR}/KeyPairCheck.cpp)
# The key-pair check reads containers.
set_source_files_properties(${KEYCORE_KEYS_DIR}/KeyPairCheck.cpp PROPERTIES
  INCLUDE_DIRECTORIES "${KEYCORE_KEYS_TREE}/keycore/src/container")

if(QX_BUILD_TESTS AND NOT TARGET keycore_keys_stack_tests
   AND EXISTS ${KEYCORE_KEYS_TREE}/keycore/tests/keys/CMakeLists.txt)
  add_subdirectory(${KEYCORE_KEYS_TREE}/keycore/tests/keys ${CMAKE_BINARY_DIR}/keycore/tests/keys)
endif()
