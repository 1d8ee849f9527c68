# The shared test stack (pcscd + vpcd readers + virtual keys, tools/stack.sh)
# as the CTest fixture "qx_stack": a setup test starts it with 2 keys in
# ${CMAKE_BINARY_DIR}/stack, a cleanup test stops it. A test that talks to the
# stack takes the properties in QX_STACK_TEST_PROPERTIES:
#
#   qx_gtest(my_test SOURCES ... LIBS qx_stack_support PROPERTIES ${QX_STACK_TEST_PROPERTIES})
#   add_test(NAME x COMMAND ...)  set_tests_properties(x PROPERTIES ${QX_STACK_TEST_PROPERTIES})
#
# The test then finds the stack through $QX_STACK_DIR/stack.env (C++ helper:
# vkey/testing/stack_env.h; a test that cannot reach it says so with
# QX_STACK_MISSING, vkey/testing/stack_gate.h). qx_stack_support
# (kapi/tests) brings both along with a token server private to the test
# process; the token server's and the virtual key's own stack tests, below
# the device access library, link vkey_testing alone. Tests that restart
# pcscd or remove keys must put the stack back as they found it. ctest must
# run inside tools/isolate.sh.

set(QX_STACK_DIR ${CMAKE_BINARY_DIR}/stack)
set(QX_STACK_SCRIPT ${PROJECT_SOURCE_DIR}/tools/stack.sh)

add_test(NAME qx_stack_start
  COMMAND ${QX_STACK_SCRIPT} start --dir ${QX_STACK_DIR} --keys 2 --bin-dir ${QX_BIN_DIR})
set_tests_properties(qx_stack_start PROPERTIES
  FIXTURES_SETUP qx_stack RESOURCE_LOCK qx_stack TIMEOUT 60)

add_test(NAME qx_stack_stop COMMAND ${QX_STACK_SCRIPT} stop --dir ${QX_STACK_DIR})
set_tests_properties(qx_stack_stop PROPERTIES
  FIXTURES_CLEANUP qx_stack RESOURCE_LOCK qx_stack TIMEOUT 60)

set(QX_STACK_TEST_PROPERTIES
  FIXTURES_REQUIRED qx_stack
  RESOURCE_LOCK qx_stack
  ENVIRONMENT QX_STACK_DIR=${QX_STACK_DIR})
