# The installer's online help: the ten files of data/help/, zlib-compressed by a small host program
# into a .cpp that the installer's code carries (ShowHelp writes them out with SaveCompFile).
add_executable(qel_mkhelp ${CMAKE_SOURCE_DIR}/buildtools/mkhelp.cpp)
target_compile_options(qel_mkhelp PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_mkhelp PRIVATE ZLIB::ZLIB)
set_target_properties(qel_mkhelp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/buildtools)

# The order in which the set is written.
set(QEL_HELP_FILES
  "Available Packages.gif" Background.gif QELInstaller.htm QELInstaller_History.htm
  QELInstaller_Main.htm QELInstaller_Top.htm PackageHeader.gif ShowVersionInfo.bmp Stylesheets.css
  UpdateQuestion.gif)
set(QEL_HELP_PATHS)
foreach(f ${QEL_HELP_FILES})
  list(APPEND QEL_HELP_PATHS ${CMAKE_SOURCE_DIR}/data/help/${f})
endforeach()
set(QEL_HELP_CPP ${CMAKE_BINARY_DIR}/generated/HelpPages.cpp)
add_custom_command(
  OUTPUT ${QEL_HELP_CPP}
  COMMAND qel_mkhelp ${QEL_HELP_CPP} ${QEL_HELP_PATHS}
  DEPENDS qel_mkhelp ${QEL_HELP_PATHS}
  COMMENT "Packing the help pages"
  VERBATIM)
if(TARGET qel_installer)
  target_sources(qel_installer PRIVATE ${QEL_HELP_CPP})
endif()
