# Transaction signing on keys with a display, included by keymodel/tests.
#  keymodel_trade_text_test: texts, algorithm codes, command bytes (no PC/SC).
#  keymodel_trade_stack_tests: confirmed, cancelled and timed-out transactions
#    on the virtual key's display model, signatures checked with OpenSSL.
find_package(OpenSSL REQUIRED)

qx_gtest(keymodel_trade_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TradeTextTest.cpp ${PROJECT_SOURCE_DIR}/keymodel/src/TradeText.cpp
  LIBS keycore_apdu)
target_include_directories(keymodel_trade_text_test PRIVATE ${PROJECT_SOURCE_DIR}/keymodel/src)
