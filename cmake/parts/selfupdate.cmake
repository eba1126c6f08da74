# SelfUpdate: the program that runs the shared library's own update after the installer has ended.
# It is written into the family's installation folder and must run there without
# libCommonQELTools.so beside it, so it links a static copy of the library's code (the same
# sources and flags as the shared library, so the compiler cache reuses its objects). The installer
# carries it zlib-compressed (generated at build time, like the help pages).
get_target_property(QEL_LIB_ALL_SOURCES CommonQELTools SOURCES)
list(FILTER QEL_LIB_ALL_SOURCES EXCLUDE REGEX "_qelver\\.cpp$")
add_library(qel_tools_static STATIC ${QEL_LIB_ALL_SOURCES})
target_compile_definitions(qel_tools_static PRIVATE CommonQELTools_EXPORTS)
target_include_directories(qel_tools_static PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(qel_tools_static PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_tools_static PUBLIC ZLIB::ZLIB SQLite::SQLite3 Threads::Threads ${CMAKE_DL_LIBS}
  CURL::libcurl)

file(GLOB QEL_SELFUPDATE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/selfupdate/*.cpp)
# The family's file list for the prefix, compiled in (the family library would bring the shared one).
list(APPEND QEL_SELFUPDATE_SOURCES ${CMAKE_SOURCE_DIR}/family/FamilyFiles.cpp)
add_executable(SelfUpdate ${QEL_SELFUPDATE_SOURCES})
target_compile_options(SelfUpdate PRIVATE ${QEL_WARNINGS})
target_link_libraries(SelfUpdate PRIVATE qel_tools_static)
set_target_properties(SelfUpdate PROPERTIES BUILD_RPATH "" INSTALL_RPATH "")
# Carried inside the installer: without symbols and debug information (a tenth of the size).
target_link_options(SelfUpdate PRIVATE -s)
qel_add_version_section(SelfUpdate)

add_executable(qel_mkpacked ${CMAKE_SOURCE_DIR}/buildtools/mkpacked.cpp)
target_compile_options(qel_mkpacked PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_mkpacked PRIVATE ZLIB::ZLIB)
set_target_properties(qel_mkpacked PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/buildtools)

set(QEL_SELFUPDATE_CPP ${CMAKE_BINARY_DIR}/generated/PackedSelfUpdate.cpp)
add_custom_command(
  OUTPUT ${QEL_SELFUPDATE_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND qel_mkpacked ${QEL_SELFUPDATE_CPP} PackedSelfUpdate $<TARGET_FILE:SelfUpdate>
  DEPENDS qel_mkpacked SelfUpdate
  COMMENT "Packing SelfUpdate"
  VERBATIM)
# The manager's downloads use the download engine.
foreach(lib qel_installer qel_manager)
  if(TARGET ${lib})
    target_sources(${lib} PRIVATE ${QEL_SELFUPDATE_CPP})
    target_link_libraries(${lib} PUBLIC qel_download)
  endif()
endforeach()

# Tests below tests/manager2/ and the update end-to-end test run SelfUpdate and the programs.
get_property(QEL_SU_TARGETS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${QEL_SU_TARGETS})
  if(t MATCHES "^t_manager2_" OR t STREQUAL "t_e2e_manager_update_test")
    add_dependencies(${t} SelfUpdate)
  endif()
endforeach()

# The Qt rendering of the plan dialog and the download window needs the plug-in.
if(TARGET t_manager2_DialogsQt_test AND TARGET qel-qt)
  add_dependencies(t_manager2_DialogsQt_test qel-qt)
endif()
