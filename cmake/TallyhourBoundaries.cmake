# th_boundary_test(): the CTest "build.boundaries" that keeps the lower modules free of the
# desktop's platform and every module to its row of the module table (TallyhourModules.cmake).
# th_records, th_store, th_server and tallyhour_server must link no GTK, WebKit, libsecret or
# libcurl, and every quoted include of every module names only what its row allows.
# Two readings of the links: the link closure of the targets (imported targets made in a
# module's folder are not visible here, so those count by name, e.g. PkgConfig::GTK), and
# the shared libraries that ldd (objdump for a Windows build) finds in tallyhour_server and in the unit-test programs of
# records, store and server (each links its library and GoogleTest only).

# Every item a target links, transitively: target names, library files and flags.
function(_th_link_closure target out)
  set(seen "")
  set(items "")
  set(queue "${target}")
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    list(APPEND items "${current}")
    if(NOT TARGET "${current}")
      continue()
    endif()
    get_target_property(aliased "${current}" ALIASED_TARGET)
    if(aliased)
      list(APPEND queue "${aliased}")
      continue()
    endif()
    set(links "")
    get_target_property(imported "${current}" IMPORTED)
    get_target_property(type "${current}" TYPE)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct "${current}" LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(usage "${current}" INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND links ${usage})
    endif()
    if(imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(location "${current}" IMPORTED_LOCATION)
      if(location)
        list(APPEND items "${location}")
      endif()
    endif()
    foreach(link IN LISTS links)
      if(link MATCHES "^::@")
        continue()  # the markers of a link made from another directory
      endif()
      # A static library's private dependencies travel as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      list(APPEND queue "${link}")
    endforeach()
  endwhile()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(th_boundary_test)
  set(folder "${PROJECT_BINARY_DIR}/boundaries")
  file(MAKE_DIRECTORY "${folder}")
  set(checked "")
  foreach(target IN ITEMS th_records th_store th_server tallyhour_server)
    if(TARGET ${target})
      _th_link_closure(${target} closure)
      list(JOIN closure "\n" text)
      file(WRITE "${folder}/${target}.links" "${text}\n")
      list(APPEND checked ${target})
    endif()
  endforeach()
  set(programs "")
  foreach(program IN ITEMS tallyhour_server th_records_unit_tests th_store_unit_tests th_server_unit_tests)
    if(TARGET ${program})
      list(APPEND programs "$<TARGET_FILE:${program}>")
    endif()
  endforeach()
  list(JOIN checked "," checked)
  list(JOIN programs "," programs)
  set(reader "")
  if(WIN32)
    set(reader "-DOBJDUMP=${CMAKE_OBJDUMP}")  # ldd reads no Windows program
  endif()
  add_test(NAME build.boundaries
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DLINKS_DIR=${folder}
            "-DTARGETS=${checked}" "-DPROGRAMS=${programs}" ${reader} -P ${PROJECT_SOURCE_DIR}/cmake/check_boundaries.cmake)
  set_tests_properties(build.boundaries PROPERTIES LABELS unit)
  # The README's module map is made from the same table; scripts/lint checks the README's,
  # this the check itself on a README of its own.
  add_test(NAME build.module_map
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${folder}/module_map
            -P ${PROJECT_SOURCE_DIR}/cmake/tests/module_map_test.cmake)
  set_tests_properties(build.module_map PROPERTIES LABELS unit)
endfunction()
