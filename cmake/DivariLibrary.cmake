# divari_library(<name> [QT_OBJECTS] [SOURCES ...] [DEPS ...])
# One library per folder. A folder whose subsystem has no code yet is an
# interface library, so that the others can already name it. QT_OBJECTS runs
# moc over the library: only the folders with Qt objects pay for it.
function(divari_library name)
  cmake_parse_arguments(ARG "QT_OBJECTS" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_QT_OBJECTS)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
