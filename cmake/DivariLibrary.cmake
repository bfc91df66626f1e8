# divari_header_view(<target> <PUBLIC|PRIVATE|INTERFACE> <folder> [SUBFOLDERS ...])
# Headers are included as "folder/Name.h" from the top, but no target sees
# the whole tree: each sees a view that holds only the headers of its own
# folder (and the SUBFOLDERS that belong to it), plus the views of what it
# links. A header of a folder that a target has not declared is simply not
# there, so an undeclared use fails to build. The view is made of links to
# the sources; a new header renews it when the build next runs.
function(divari_header_view target scope folder)
  cmake_parse_arguments(ARG "" "" "SUBFOLDERS" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/header-views/${target})
  file(REMOVE_RECURSE ${view})
  foreach(part "" ${ARG_SUBFOLDERS})
    set(relative ${folder})
    if(part)
      set(relative ${folder}/${part})
    endif()
    file(GLOB headers CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${relative}/*.h ${CMAKE_SOURCE_DIR}/${relative}/*.inl)
    file(MAKE_DIRECTORY ${view}/${relative})
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${view}/${relative}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${view})
endfunction()

# divari_library(<name> [QT_OBJECTS] [SUBFOLDERS ...] [SOURCES ...] [DEPS ...])
# One library per folder, with the header view of that folder; DEPS are the
# libraries whose headers it may include (and theirs, in turn). A folder
# whose subsystem has no code yet is an interface library, so that the others
# can already name it. QT_OBJECTS runs moc over the library: only the folders
# with Qt objects pay for it.
function(divari_library name)
  cmake_parse_arguments(ARG "QT_OBJECTS" "" "SUBFOLDERS;SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    divari_header_view(${name} PUBLIC ${folder} SUBFOLDERS ${ARG_SUBFOLDERS})
    if(ARG_QT_OBJECTS)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    divari_header_view(${name} INTERFACE ${folder} SUBFOLDERS ${ARG_SUBFOLDERS})
  endif()
endfunction()
