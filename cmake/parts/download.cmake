# The download engine (download/): a static library over the shared library and libcurl, linked
# into qel, the installer and the download tests.
find_package(CURL REQUIRED)
# The HTTP client of the platform layer (platform/HttpClient.cpp) is part of the shared library.
target_link_libraries(CommonQELTools PUBLIC CURL::libcurl)

file(GLOB QEL_DOWNLOAD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/download/*.cpp)
add_library(qel_download STATIC ${QEL_DOWNLOAD_SOURCES})
target_compile_options(qel_download PRIVATE ${QEL_WARNINGS})
target_link_libraries(qel_download PUBLIC CommonQELTools CURL::libcurl)

target_link_libraries(qel PRIVATE qel_download)
# The package manager (in the installer's library) owns a download component.
if(TARGET qel_installer)
  target_link_libraries(qel_installer PUBLIC qel_download)
endif()
if(TARGET QELInstaller)
  target_link_libraries(QELInstaller PRIVATE qel_download)
endif()

# Test programs below tests/download/ link the engine.
get_property(QEL_ALL_TARGETS DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${QEL_ALL_TARGETS})
  if(t MATCHES "^t_download_")
    target_link_libraries(${t} PRIVATE qel_download)
  endif()
endforeach()
