# The family's shared formats (family/) as a static library; the installer's code (installer/ and
# manager/) as a static library that the program and the tests link; and the programs themselves
# once their folders have a main. The download engine (download/) is a target of its own, defined
# with its build part.
file(GLOB QEL_FAMILY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/family/*.cpp)
add_library(qel_family STATIC ${QEL_FAMILY_SOURCES})
target_compile_options(qel_family PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_family PUBLIC CommonQELTools)

# The installer window starts the manager window and the manager starts installs, so the two
# folders are one library.
file(GLOB QEL_INSTALLER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/installer/*.cpp ${CMAKE_SOURCE_DIR}/manager/*.cpp)
list(FILTER QEL_INSTALLER_SOURCES EXCLUDE REGEX "/main\\.cpp$")
if(QEL_INSTALLER_SOURCES)
  add_library(qel_installer STATIC ${QEL_INSTALLER_SOURCES})
  target_compile_options(qel_installer PRIVATE ${QEL_WARNINGS})
  target_link_libraries(qel_installer PUBLIC qel_family CommonQELTools)
endif()

foreach(prog QELInstaller:installer SelfUpdate:selfupdate QELUninstaller:uninstaller)
  string(REPLACE ":" ";" pair ${prog})
  list(GET pair 0 name)
  list(GET pair 1 dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/main.cpp)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    if(NOT dir STREQUAL "installer")
      set(prog_srcs ${srcs})
    else()
      set(prog_srcs ${CMAKE_SOURCE_DIR}/installer/main.cpp)
    endif()
    add_executable(${name} ${prog_srcs})
    target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
    if(dir STREQUAL "installer" AND TARGET qel_installer)
      target_link_libraries(${name} PRIVATE qel_installer)
    elseif(dir STREQUAL "uninstaller")
      target_link_libraries(${name} PRIVATE qel_family)
    else()
      target_link_libraries(${name} PRIVATE CommonQELTools)
    endif()
    qel_add_version_section(${name})
  endif()
endforeach()
