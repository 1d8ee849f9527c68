# Transaction signing on keys with a display, included by keymodel/tests.
#  keymodel_trade_text_test: texts, algorithm codes, command bytes (no PC/SC).
#  keymodel_trade_stack_tests: confirmed, cancelled and timed-out transactions
#    on the virtual key's display model, signatures checked with OpenSSL.
find_package(OpenSSL REQUIRED)

qx_gtest(keymodel_trade_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TradeTextTest.cpp ${PROJECT_SOURCE_DIR}/keymodel/src/TradeText.cpp
  LIBS keycore_apdu)
target_include_directories(keymodel_trade_text_test PRIVATE ${PROJECT_SOURCE_DIR}/keymodel/src)

# The fetch loop against a scripted key and wait dialog (no PC/SC).
qx_gtest(keymodel_trade_fetch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TradeFetchTest.cpp
  LIBS keymodel_objects)

if(EXISTS ${PROJECT_SOURCE_DIR}/vkey/CMakeLists.txt AND TARGET kapi_test_support AND DEFINED QX_STACK_TEST_PROPERTIES)
  include(${PROJECT_SOURCE_DIR}/keycore/tests/support/KeyCoreTestStack.cmake)
  include(${PROJECT_SOURCE_DIR}/keycore/tests/support/OpenSSLPeer.cmake)
  qx_gtest(keymodel_trade_stack_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TradeStackTest.cpp ${PROJECT_SOURCE_DIR}/kapi/tests/StackSupport.cpp
    LIBS keycore_objects kapi_test_support vkey_testing qx_prompt_scripted keycore_test_stack
         keycore_test_openssl OpenSSL::Crypto
    PROPERTIES ${QX_STACK_TEST_PROPERTIES} LABELS "keymodel;stack" TIMEOUT 300)
  target_include_directories(keymodel_trade_stack_tests PRIVATE ${PROJECT_SOURCE_DIR}/kapi/tests)
  add_dependencies(keymodel_trade_stack_tests keycore keymodel_sm2v1 qxkapi qxlog qxalg qx_aux qxuiapi
                   QXTokenServer qx_vkey qx_vkeyctl vkey_ifd)
endif()
