# The SKF provider's test environment (SkfProvider.h, SkfTestStack.h),
# included by each test list that uses it (skf/tests, skf/tests/crypto).
if(NOT TARGET skf_test_stack)
  add_library(skf_test_stack STATIC ${CMAKE_CURRENT_LIST_DIR}/SkfProvider.cpp ${CMAKE_CURRENT_LIST_DIR}/SkfTestStack.cpp
              ${PROJECT_SOURCE_DIR}/kapi/tests/StackSupport.cpp)
  target_include_directories(skf_test_stack PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/skf/include
                             ${PROJECT_SOURCE_DIR}/kapi/tests ${PROJECT_SOURCE_DIR}/keycore/include)
  target_compile_definitions(skf_test_stack PUBLIC QX_LIB_DIR="${QX_LIB_DIR}" QX_BIN_DIR="${QX_BIN_DIR}")
  target_link_libraries(skf_test_stack PUBLIC kapi_test_support vkey_testing qx_prompt_scripted ${CMAKE_DL_LIBS})
endif()
# What a test run through the provider needs built (set in every folder that
# includes this file).
set(SKF_STACK_DEPENDENCIES qxskf keycore keymodel_sm2v1 qxkapi qxlog qxalg qx_aux qxuiapi QXTokenServer qx_vkey
    qx_vkeyctl qx_pcsc_probe vkey_ifd)
