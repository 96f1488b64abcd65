# The libraries of the Windows cross build, compiled here with the cross
# compiler: SQLite and libargon2 from their Debian sources (fetched into
# tools/debian-src by scripts/install-windows-deps), GoogleTest from Debian's
# googletest sources, nlohmann-json's headers as Debian installs them.
set(TH_DEBIAN_SOURCES "${PROJECT_SOURCE_DIR}/tools/debian-src" CACHE PATH "Unpacked Debian sources for the cross build")

# SQLite: its one-file form, built as Debian configures it for thread safety.
set(sqlite_dir "${TH_DEBIAN_SOURCES}/sqlite3")
if(NOT EXISTS "${sqlite_dir}/sqlite3.c")
  message(FATAL_ERROR "No SQLite source in ${sqlite_dir}: run scripts/install-deps --windows")
endif()
add_library(th_sqlite3 STATIC "${sqlite_dir}/sqlite3.c")
target_include_directories(th_sqlite3 SYSTEM PUBLIC "${sqlite_dir}")
target_compile_definitions(th_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_ENABLE_COLUMN_METADATA SQLITE_SECURE_DELETE
                                              SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE SQLITE_DEFAULT_FOREIGN_KEYS=0)
add_library(SQLite::SQLite3 ALIAS th_sqlite3)

# libargon2: the reference implementation (src/ in its own package's layout,
# flat in other packages' copies), without its optional SIMD file.
set(argon2_dir "${TH_DEBIAN_SOURCES}/argon2")
if(EXISTS "${argon2_dir}/src/argon2.c")
  set(argon2_src "${argon2_dir}/src")
  set(argon2_include "${argon2_dir}/include")
elseif(EXISTS "${argon2_dir}/argon2.c")
  set(argon2_src "${argon2_dir}")
  set(argon2_include "${argon2_dir}")
else()
  message(FATAL_ERROR "No libargon2 source in ${argon2_dir}: run scripts/install-deps --windows")
endif()
add_library(th_argon2 STATIC "${argon2_src}/argon2.c" "${argon2_src}/core.c" "${argon2_src}/encoding.c"
                             "${argon2_src}/ref.c" "${argon2_src}/thread.c" "${argon2_src}/blake2/blake2b.c")
target_include_directories(th_argon2 SYSTEM PUBLIC "${argon2_include}")
target_include_directories(th_argon2 PRIVATE "${argon2_src}")
target_link_libraries(th_argon2 PRIVATE Threads::Threads)
add_library(PkgConfig::ARGON2 ALIAS th_argon2)

# nlohmann-json is headers only; only its folder is put on the path, never
# the host's whole /usr/include.
set(json_include "${PROJECT_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${json_include}")
file(CREATE_LINK /usr/include/nlohmann "${json_include}/nlohmann" SYMBOLIC)
add_library(th_nlohmann_json INTERFACE)
target_include_directories(th_nlohmann_json SYSTEM INTERFACE "${json_include}")
add_library(nlohmann_json::nlohmann_json ALIAS th_nlohmann_json)

if(TH_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Its own build defines the GTest:: names the modules link.
  add_subdirectory(/usr/src/googletest "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()

# The compiler's C++ runtime DLLs (the programs link them, see
# cmake/mingw-w64-x86_64.cmake), copied beside each program so it runs under
# wine or on Windows from its own folder.
set(TH_WINDOWS_RUNTIME_DLLS "")
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "The cross compiler has no ${dll}: run scripts/install-deps --windows")
  endif()
  file(REAL_PATH "${dll_path}" dll_path)
  list(APPEND TH_WINDOWS_RUNTIME_DLLS "${dll_path}")
endforeach()
