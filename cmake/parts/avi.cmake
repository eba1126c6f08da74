# The six message animations (CnfMsg.avi ... WrnMsg.avi): made at build time by a small host
# program and carried zlib-compressed inside the shared library, which writes them on installing
# the components.
add_executable(qel_mkavi ${CMAKE_SOURCE_DIR}/buildtools/mkavi.cpp)
target_compile_options(qel_mkavi PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_mkavi PRIVATE ZLIB::ZLIB)
set_target_properties(qel_mkavi PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/buildtools)

set(QEL_AVI_DIR ${CMAKE_BINARY_DIR}/generated/avi)
set(QEL_AVI_CPP ${CMAKE_BINARY_DIR}/generated/MessageAnimations.cpp)
set(QEL_AVI_FILES)
foreach(n CnfMsg ErrMsg FndMsg InfMsg QstMsg WrnMsg)
  list(APPEND QEL_AVI_FILES ${QEL_AVI_DIR}/${n}.avi)
endforeach()
file(MAKE_DIRECTORY ${QEL_AVI_DIR})
add_custom_command(
  OUTPUT ${QEL_AVI_CPP} ${QEL_AVI_FILES}
  COMMAND qel_mkavi ${QEL_AVI_DIR} ${QEL_AVI_CPP}
  DEPENDS qel_mkavi
  COMMENT "Making the message animations"
  VERBATIM)
target_sources(CommonQELTools PRIVATE ${QEL_AVI_CPP})
