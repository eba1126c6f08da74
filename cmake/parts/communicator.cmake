# The helper program of the inter-process communicator's tests: the other process of every test
# that needs one (shared memory holder, cross-process message server, communicator instance).
if(NOT BUILD_TESTING)
  return()
endif()
add_executable(comm_helper ${CMAKE_SOURCE_DIR}/tests/tools/comm_helper.cpp)
target_compile_options(comm_helper PRIVATE ${QEL_WARNINGS})
target_include_directories(comm_helper PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(comm_helper PRIVATE CommonQELTools)
set_target_properties(comm_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
foreach(t t_platform_SharedMemory_test t_platform_CrossProcess_test t_tools_GlobalCommunication_test
          t_e2e_communicator_test)
  if(TARGET ${t})
    add_dependencies(${t} comm_helper)
  endif()
endforeach()
# The end-to-end test shows a package manager window through the Qt plug-in (off-screen).
if(TARGET t_e2e_communicator_test AND TARGET qel-qt)
  add_dependencies(t_e2e_communicator_test qel-qt)
endif()
