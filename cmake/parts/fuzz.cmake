# The fuzzing harnesses (fuzz/*_fuzz.cpp): one libFuzzer program per parser of outside bytes,
# built when QEL_FUZZ is on (clang; scripts/sanitize.sh turns it on in its ASan+UBSan build).
option(QEL_FUZZ "Build the libFuzzer harnesses (needs clang)" OFF)
if(QEL_FUZZ)
  file(GLOB QEL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${QEL_FUZZ_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE ${QEL_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE qel_family CommonQELTools)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
  # Readers that live in the manager's and the download engine's libraries.
  target_link_libraries(package_index_fuzz PRIVATE qel_manager)
  target_link_libraries(ftp_reply_fuzz PRIVATE qel_download)
endif()
