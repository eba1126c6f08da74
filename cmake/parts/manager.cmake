# The package manager's code for the admin tool (qel list, search, index run the manager window's
# code): the manager folder as a library of its own, so the tool does not carry the installer. The
# tool defines the one installer global the manager reads (HideDrive) itself. The installer program
# and the tests use the manager through qel_installer. Also the module standing in for the shared
# library's installer stubs in the manager's tests.
file(GLOB QEL_MANAGER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/manager/*.cpp)
add_library(qel_manager STATIC ${QEL_MANAGER_SOURCES} ${QEL_HELP_CPP})
target_compile_options(qel_manager PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_manager PUBLIC qel_family CommonQELTools)
target_link_libraries(qel PRIVATE qel_manager)

if(BUILD_TESTING)
  add_library(qel_test_stub MODULE ${CMAKE_SOURCE_DIR}/tests/manager/TestStub.cpp)
  set_target_properties(qel_test_stub PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  get_property(QEL_MANAGER_TARGETS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${QEL_MANAGER_TARGETS})
    if(t MATCHES "^t_manager_" OR t STREQUAL "t_e2e_qel_manager_test")
      add_dependencies(${t} qel_test_stub)
    endif()
  endforeach()
endif()

# The manager's test of the Qt front-end needs the plug-in (defined by a later build part).
function(qel_manager_qt_dependency)
  if(TARGET t_ui_ManagerQt_test AND TARGET qel-qt)
    add_dependencies(t_ui_ManagerQt_test qel-qt)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_manager_qt_dependency)
