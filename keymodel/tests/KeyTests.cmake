# Key commands, included by keymodel/tests.
#  keymodel_key_test: RSA decryption unpadding, wrapping pad, generation
#    clean-up choice (no PC/SC).
#  keymodel_key_stack_tests: RSA and SM2 decryption (OpenSSL-encrypted, scripted
#    answers), RSA import without a wrapping key, the clean-up after a key
#    generation, against the virtual key.
find_package(OpenSSL REQUIRED)

qx_gtest(keymodel_key_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyCommandsTest.cpp
  LIBS keymodel_objects)

if(EXISTS ${PROJECT_SOURCE_DIR}/vkey/CMakeLists.txt AND TARGET kapi_test_support AND DEFINED QX_STACK_TEST_PROPERTIES)
  include(${PROJECT_SOURCE_DIR}/keycore/tests/support/KeyCoreTestStack.cmake)
  include(${PROJECT_SOURCE_DIR}/keycore/tests/support/OpenSSLPeer.cmake)
  qx_gtest(keymodel_key_stack_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyStackTest.cpp ${PROJECT_SOURCE_DIR}/kapi/tests/StackSupport.cpp
    LIBS keycore_objects kapi_test_support vkey_testing qx_prompt_scripted keycore_test_stack
         keycore_test_openssl OpenSSL::Crypto
    PROPERTIES ${QX_STACK_TEST_PROPERTIES} LABELS "keymodel;stack" TIMEOUT 300)
  target_include_directories(keymodel_key_stack_tests PRIVATE ${PROJECT_SOURCE_DIR}/kapi/tests)
  add_dependencies(keymodel_key_stack_tests keycore keymodel_sm2v1 qxkapi qxlog qxalg qx_aux qxuiapi
                   QXTokenServer qx_vkey qx_vkeyctl vkey_ifd)
endif()
