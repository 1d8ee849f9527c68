# Key-operation commands of the token manager (asymmetric, on-key digest,
# symmetric engine), included by keycore/CMakeLists.txt.
#  - KEYCORE_CRYPTO_SOURCES: compiled into libkeycore (keycore_objects).
#  - keycore/tests/crypto: golden-byte tests of the command builders and
#    the stack tests of SM3 and the symmetric engine on the virtual key.

set(KEYCORE_CRYPTO_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KEYCORE_CRYPTO_TREE "${KEYCORE_CRYPTO_DIR}/../../.." ABSOLUTE)

set(KEYCORE_CRYPTO_SOURCES
  ${KEYCORE_CRYPTO_DIR}/AsymCommands.cpp
  ${KEYCORE_CRYPTO_DIR}/DigestCommands.cpp
  ${KEYCORE_CRYPTO_DIR}/SymmCommands.cpp)

if(QX_BUILD_TESTS AND NOT TARGET keycore_crypto_unit_tests
   AND EXISTS ${KEYCORE_CRYPTO_TREE}/keycore/tests/crypto/CMakeLists.txt)
  add_subdirectory(${KEYCORE_CRYPTO_TREE}/keycore/tests/crypto ${CMAKE_BINARY_DIR}/keycore/tests/crypto)
endif()

# Fuzz target (key answers to the key-operation commands).
if(EXISTS ${KEYCORE_CRYPTO_TREE}/keycore/tests/crypto/fuzz/CMakeLists.txt)
  add_subdirectory(${KEYCORE_CRYPTO_TREE}/keycore/tests/crypto/fuzz ${CMAKE_BINARY_DIR}/keycore/tests/crypto/fuzz)
endif()
