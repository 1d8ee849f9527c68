# OpenSSL as the other side of the stack tests (OpenSSLPeer.h), included by
# each test list that uses it.
find_package(OpenSSL REQUIRED)
if(NOT TARGET keycore_test_openssl)
  add_library(keycore_test_openssl STATIC ${CMAKE_CURRENT_LIST_DIR}/OpenSSLPeer.cpp)
  target_include_directories(keycore_test_openssl PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(keycore_test_openssl PUBLIC OpenSSL::Crypto)
endif()
