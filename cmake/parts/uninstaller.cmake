# The uninstaller's logic as a static library for its tests (the program QELUninstaller itself is
# built from uninstaller/*.cpp by Programs.cmake).
if(BUILD_TESTING AND EXISTS ${CMAKE_SOURCE_DIR}/uninstaller/Uninstall.cpp)
  add_library(qel_uninstaller STATIC ${CMAKE_SOURCE_DIR}/uninstaller/Uninstall.cpp
    ${CMAKE_SOURCE_DIR}/uninstaller/UninstallerWindow.cpp)
  target_compile_options(qel_uninstaller PRIVATE ${QEL_WARNINGS})
  target_link_libraries(qel_uninstaller PUBLIC qel_family)
  foreach(t t_uninstaller_Plan_test t_e2e_uninstall_test)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE qel_uninstaller)
    endif()
  endforeach()
endif()
