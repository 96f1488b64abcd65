# The module table: one row per module folder, the one place the layering is
# written down. A row reads
#   "<folder>|<what its own files may include>|<what its tests may include besides>"
# with the modules separated by commas. A module's files may always include
# their own module; th/ is the version header the build generates. The build
# check build.boundaries (cmake/check_boundaries.cmake) holds every quoted
# include of every module to its row (and keeps each module's detail/ folders
# its own, whatever the row allows), and th_check_module_folders() fails the
# configure when a folder with a CMakeLists.txt has no row (or a row no folder).
set(TH_MODULE_TABLE
  "records||test_support"
  "store|records,th|test_support"
  "windows|records|"
  "state|records,store|test_support"
  "server|records,store|test_support"
  "shell|records,state,store,th,ui,windows|test_support"
  "exchange|records,state,store|test_support"
  "sync|records,state,store|test_support"
  "commands|exchange,records,shell,state,store,sync,windows|test_support"
  "ui|records,th|test_support"
  "webview|records,state,store,ui|test_support"
  "testhost|app,records,ui,webview|shell,state,store,test_support"
  "app|commands,records,shell,state,sync,ui,webview|store,test_support"
  "bench|app,commands,exchange,records,server,shell,state,store,sync,webview|"
  "test_support|records,th|"
)

# Folders inside one module that keep an order of their own: records/ has its
# base pieces and text at the bottom, the JSON library and the time rules on them,
# the records on all. A row reads
#   "<folder>|<the folders of the same module its files may include>"
# A file of such a folder (its tests and fuzz targets aside) may include its own
# folder and the listed ones among its module's files; what it may include of
# other modules is its module's row's. The module's own name in a row stands
# for its files outside the table's folders (exchange/'s reports, exports and
# shared detail/). The module's other files are not held.
# exchange/ has the PDF writer at the bottom, backup and restore on the shared
# pieces, and the imports (the Toggl file, another installation's data) on both.
set(TH_FOLDER_TABLE
  "records/base|"
  "records/text|"
  "records/json|records/base,records/text"
  "records/time|records/base,records/text"
  "exchange/pdf|"
  "exchange/backup|exchange"
  "exchange/import|exchange,exchange/backup"
)

# The folder of each row, in the table's order.
function(th_module_folders out)
  set(folders "")
  foreach(row IN LISTS TH_MODULE_TABLE)
    string(REPLACE "|" ";" cells "${row}")
    list(GET cells 0 folder)
    list(APPEND folders "${folder}")
  endforeach()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# Fails the configure when a module folder would drop out of the build unseen:
# a folder below the sources with a CMakeLists.txt and no row, or a row
# without its folder.
function(th_check_module_folders)
  th_module_folders(folders)
  file(GLOB_RECURSE lists RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/*/CMakeLists.txt")
  set(problems "")
  foreach(list_file IN LISTS lists)
    if(list_file MATCHES "^(build|tools|node_modules)/|/node_modules/")
      continue()
    endif()
    get_filename_component(folder "${list_file}" DIRECTORY)
    if(NOT folder IN_LIST folders)
      list(APPEND problems "${folder}/ has a CMakeLists.txt but no row in TH_MODULE_TABLE")
    endif()
  endforeach()
  foreach(folder IN LISTS folders)
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt")
      list(APPEND problems "the row ${folder} has no ${folder}/CMakeLists.txt")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "module folders and the module table disagree:\n  ${text}")
  endif()
endfunction()
