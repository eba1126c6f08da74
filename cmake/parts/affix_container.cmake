# The library's container file CommonQELTools.cf beside the library: an affix container holding the
# installer program as "QELInstaller.exe", so GetFileLoc (and AutoUpdate through it) can bring the
# installer back. Written with `qel affix` once qel (and the installer, when it is built) exist.
# Without an installer program the container is made empty.

set(QEL_AFFIX_CONTAINER ${QEL_BIN_DIR}/CommonQELTools.cf)

# Decided at the end of the top folder, when every program is defined, whatever order the build
# parts are read in.
function(qel_affix_container)
  set(cf ${QEL_AFFIX_CONTAINER})
  set(work ${CMAKE_BINARY_DIR}/affix_container)
  # qel runs in a prefix of its own, so a build never touches the user's ~/.qel.
  set(run ${CMAKE_COMMAND} -E env QEL_ROOT=${work}/prefix $<TARGET_FILE:qel> affix)
  if(TARGET QELInstaller)
    set(fill COMMAND ${run} add ${work}/new.cf QELInstaller.exe $<TARGET_FILE:QELInstaller>)
    set(deps qel QELInstaller)
    set(what "with QELInstaller.exe")
  else()
    # An empty container: an affix added and deleted again leaves the header alone.
    set(fill COMMAND ${run} add ${work}/new.cf placeholder ${CMAKE_CURRENT_FUNCTION_LIST_FILE} --store
             COMMAND ${run} delete ${work}/new.cf placeholder)
    set(deps qel)
    set(what "empty")
  endif()
  add_custom_command(
    OUTPUT ${cf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${work}/new.cf
    ${fill}
    COMMAND ${CMAKE_COMMAND} -E rename ${work}/new.cf ${cf}
    DEPENDS ${deps}
    COMMENT "Writing CommonQELTools.cf (${what})"
    VERBATIM)
  add_custom_target(CommonQELTools_cf ALL DEPENDS ${cf})
  message(STATUS "CommonQELTools.cf: ${what}")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_affix_container)
