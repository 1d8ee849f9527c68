# The environment of the token manager's stack tests (KeyCoreTestStack.h),
# included by each test list that uses it.
if(NOT TARGET keycore_test_stack)
  add_library(keycore_test_stack STATIC ${CMAKE_CURRENT_LIST_DIR}/KeyCoreTestStack.cpp)
  target_include_directories(keycore_test_stack PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/kapi/tests)
  target_compile_definitions(keycore_test_stack PRIVATE QX_LIB_DIR="${QX_LIB_DIR}")
  target_link_libraries(keycore_test_stack PUBLIC keycore_objects kapi_test_support vkey_testing qx_prompt_scripted
                        ${CMAKE_DL_LIBS})
endif()
