# PIN code of the token manager, included by keycore/CMakeLists.txt.
#
#  - keycore_protected_pin: the protected PIN classes and the secret PIN
#    settings (STATIC); libkeycore and libkeymodel_sm2v1 both build them in.
#    They call the algorithm and auxiliary libraries through the global
#    pointers that each library's loaders define.
#  - KEYCORE_PIN_SOURCES: the PIN procedures and the exported PIN functions,
#    compiled into libkeycore.

set(KEYCORE_PIN_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KEYCORE_PIN_TREE "${KEYCORE_PIN_DIR}/../../.." ABSOLUTE)

if(NOT TARGET keycore_protected_pin)
  add_library(keycore_protected_pin STATIC ${KEYCORE_PIN_DIR}/ProtectedPIN.cpp ${KEYCORE_PIN_DIR}/SecretPIN.cpp)
  target_include_directories(keycore_protected_pin PUBLIC
    ${KEYCORE_PIN_DIR} ${KEYCORE_PIN_TREE}/keycore/include)
  target_link_libraries(keycore_protected_pin PUBLIC qx_base keycore_binding)
  set_target_properties(keycore_protected_pin PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

set(KEYCORE_PIN_SOURCES
  ${KEYCORE_PIN_DIR}/PinFunctions.cpp
  ${KEYCORE_PIN_DIR}/PinProcedures.cpp
  ${KEYCORE_PIN_DIR}/PinSlots.cpp
  ${KEYCORE_PIN_DIR}/PromptSession.cpp
  ${KEYCORE_PIN_DIR}/TokenInfoFlags.cpp
  ${KEYCORE_PIN_DIR}/TokenInfoRules.cpp)

if(QX_BUILD_TESTS AND NOT TARGET keycore_protected_pin_test
   AND EXISTS ${KEYCORE_PIN_TREE}/keycore/tests/pin/CMakeLists.txt)
  add_subdirectory(${KEYCORE_PIN_TREE}/keycore/tests/pin ${CMAKE_BINARY_DIR}/keycore/tests/pin)
endif()
