# The benchmark of the in-memory INI object (bench/inifile): built only when Google Benchmark is
# installed; not part of the default build, run it by hand.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(inifile_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/inifile/inifile_bench.cpp)
  target_compile_options(inifile_bench PRIVATE ${QEL_WARNINGS})
  target_link_libraries(inifile_bench PRIVATE CommonQELTools benchmark::benchmark)
  set_target_properties(inifile_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
