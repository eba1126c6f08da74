# One test program per file below tests/ (file name ending in _test.cpp), so that a unit's tests
# build and fail on their own. tests/support holds the fixtures every test links with.
file(GLOB QEL_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(qel_test_support STATIC ${QEL_TEST_SUPPORT})
target_include_directories(qel_test_support PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qel_test_support PUBLIC qel_family CommonQELTools GTest::gtest)
if(TARGET qel_installer)
  target_link_libraries(qel_test_support PUBLIC qel_installer)
endif()
target_compile_definitions(qel_test_support PUBLIC QEL_BIN_DIR="${QEL_BIN_DIR}"
  QEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

file(GLOB_RECURSE QEL_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
foreach(src ${QEL_TEST_FILES})
  get_filename_component(name ${src} NAME_WE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
  get_filename_component(dir ${rel} DIRECTORY)
  string(REPLACE "/" "_" dir "${dir}")
  set(target t_${dir}_${name})
  add_executable(${target} ${src})
  target_compile_options(${target} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${target} PRIVATE qel_test_support GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Tests that run the programs need them built first.
  add_dependencies(${target} qel)
  foreach(prog QELInstaller SelfUpdate QELUninstaller)
    if(TARGET ${prog})
      add_dependencies(${target} ${prog})
    endif()
  endforeach()
  add_test(NAME ${dir}/${name} COMMAND ${target})
  set_tests_properties(${dir}/${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QEL_UI=console")
endforeach()

# The layering rules of the source tree (system headers only in platform/, includes pointing
# downwards), checked on every test run.
add_test(NAME layers/check COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh ${CMAKE_SOURCE_DIR})
