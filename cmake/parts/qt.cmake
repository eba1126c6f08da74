# The front-end loader (always in the library) and the Qt 6 front-end plug-in libqel-qt.so, built
# only when Qt 6 Widgets is installed. The plug-in lands in the bin folder beside the library,
# where the loader looks for it.
target_sources(CommonQELTools PRIVATE ${CMAKE_SOURCE_DIR}/ui/FrontEndLoader.cpp)

find_package(Qt6 COMPONENTS Widgets QUIET)
if(Qt6Widgets_FOUND)
  file(GLOB QEL_QT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/qt/*.cpp)
  add_library(qel-qt MODULE ${QEL_QT_SOURCES})
  target_compile_options(qel-qt PRIVATE ${QEL_WARNINGS})
  target_link_libraries(qel-qt PRIVATE CommonQELTools Qt6::Widgets)
  # Only the entry points are exported; Qt's and our own symbols stay inside.
  set_target_properties(qel-qt PROPERTIES
    PREFIX "lib" OUTPUT_NAME "qel-qt"
    LIBRARY_OUTPUT_DIRECTORY ${QEL_BIN_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    AUTOMOC OFF)
  qel_add_version_section(qel-qt DESCRIPTION "QEL Qt-Oberfläche")
  # Tests of the front-end need the plug-in built before they run.
  if(TARGET t_ui_QtFrontEnd_test)
    add_dependencies(t_ui_QtFrontEnd_test qel-qt)
  endif()
  message(STATUS "Qt front-end plug-in: libqel-qt.so (Qt ${Qt6_VERSION})")
else()
  message(STATUS "Qt front-end plug-in: not built (Qt 6 Widgets not found)")
endif()
