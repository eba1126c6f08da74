# The clipping test looks at the Qt widgets the front-end plug-in made (one Qt in the process), so
# it links Qt 6 Widgets itself and needs the plug-in built.
if(TARGET t_ui_QtClipping_test)
  if(TARGET qel-qt)
    target_link_libraries(t_ui_QtClipping_test PRIVATE Qt6::Widgets)
    target_compile_definitions(t_ui_QtClipping_test PRIVATE QEL_HAVE_QT=1)
    add_dependencies(t_ui_QtClipping_test qel-qt)
  endif()
endif()
