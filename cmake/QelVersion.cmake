# Gives a binary its version block: the section .qelver holding a VS_VERSIONINFO resource with the
# project's version, the same block a Windows program carries in its resources. The block is made
# at build time by the host program mkqelver (buildtools/) as a generated source of the target.

add_executable(mkqelver ${CMAKE_SOURCE_DIR}/buildtools/mkqelver.cpp)
target_include_directories(mkqelver PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(mkqelver PRIVATE ${QEL_WARNINGS})
set_target_properties(mkqelver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/buildtools)

# qel_add_version_section(target [DESCRIPTION text])
function(qel_add_version_section target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  set(description "${ARG_DESCRIPTION}")
  if(NOT description)
    if(target STREQUAL "CommonQELTools")
      set(description "QEL Werkzeugbibliothek")
    elseif(target STREQUAL "qel")
      set(description "QEL Verwaltungswerkzeug")
    elseif(target STREQUAL "QELInstaller")
      set(description "QEL Installer")
    elseif(target STREQUAL "SelfUpdate")
      set(description "QEL Selbstaktualisierung")
    elseif(target STREQUAL "QELUninstaller")
      set(description "QEL Deinstallationsprogramm")
    else()
      set(description "${target}")
    endif()
  endif()
  get_target_property(kind ${target} TYPE)
  set(library_flag "")
  if(kind STREQUAL "SHARED_LIBRARY" OR kind STREQUAL "MODULE_LIBRARY")
    set(library_flag "--library")
  endif()
  set(out_dir ${CMAKE_BINARY_DIR}/qelver)
  set(src ${out_dir}/${target}_qelver.cpp)
  set(raw ${out_dir}/${target}.qelver.bin)
  add_custom_command(
    OUTPUT ${src} ${raw}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND mkqelver --out ${src} --raw ${raw} --version ${PROJECT_VERSION}
            --name $<TARGET_FILE_NAME:${target}> --description "${description}" ${library_flag}
    DEPENDS mkqelver
    COMMENT "Version block of ${target} (${PROJECT_VERSION})"
    VERBATIM)
  target_sources(${target} PRIVATE ${src})
endfunction()
