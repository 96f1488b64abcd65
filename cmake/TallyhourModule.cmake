# Shared build logic: warnings, sanitizers and the module/test layout.
#
# th_module(NAME <lib> DIR <folder> [FOLDERS ...] [DEPS ...] [TEST_DEPS ...])
#   Builds every *.cpp of the folder and its detail/ (tests/ and itests/
#   excluded), and of each of FOLDERS and its detail/, into a static library.
#   tests/*.cpp become one unit-test program (label "unit");
#   itests/*.cpp one integration program (label "integration") that holds the
#   resource lock of the server ports.

function(th_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12's optimiser reports std::expected's inactive union member as
    # "maybe uninitialized" (a known false positive); keep it a warning there.
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>)
  endif()
endfunction()

function(th_sanitize target)
  if(TH_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

function(th_executable target)
  th_warnings(${target})
  th_sanitize(${target})
  if(TH_WINDOWS_RUNTIME_DLLS)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND "${CMAKE_COMMAND}" -E copy_if_different ${TH_WINDOWS_RUNTIME_DLLS} "$<TARGET_FILE_DIR:${target}>"
                       VERBATIM)
  endif()
endfunction()

function(th_module)
  cmake_parse_arguments(M "" "NAME;DIR" "DEPS;PRIVATE_DEPS;TEST_DEPS;FOLDERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${M_DIR}/*.cpp" "${M_DIR}/detail/*.cpp")
  # A module split into folders names them; their sources join the one library.
  foreach(folder IN LISTS M_FOLDERS)
    file(GLOB folder_sources CONFIGURE_DEPENDS "${M_DIR}/${folder}/*.cpp" "${M_DIR}/${folder}/detail/*.cpp")
    list(APPEND sources ${folder_sources})
  endforeach()
  add_library(${M_NAME} STATIC ${sources})
  target_include_directories(${M_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  th_warnings(${M_NAME})
  th_sanitize(${M_NAME})

  if(NOT TH_BUILD_TESTS)
    return()
  endif()
  # A build may test only some modules (the Windows cross build: its own layer).
  if(TH_TEST_MODULES AND NOT M_NAME IN_LIST TH_TEST_MODULES)
    return()
  endif()
  foreach(kind IN ITEMS unit integration)
    if(kind STREQUAL "unit")
      set(folder tests)
    else()
      set(folder itests)
    endif()
    file(GLOB test_sources CONFIGURE_DEPENDS "${M_DIR}/${folder}/*.cpp")
    if(NOT test_sources)
      continue()
    endif()
    set(test_target ${M_NAME}_${kind}_tests)
    add_executable(${test_target} ${test_sources})
    target_link_libraries(${test_target} PRIVATE ${M_NAME} ${M_TEST_DEPS} $<TARGET_NAME_IF_EXISTS:th_test_support>
                          GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${test_target} PRIVATE TH_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TH_BINARY_DIR="${PROJECT_BINARY_DIR}")
    th_executable(${test_target})
    set(props LABELS ${kind})
    if(TH_SANITIZE)
      # The C library's own leaks stay quiet under a plain ctest too, not only under scripts/run-tests.
      list(APPEND props ENVIRONMENT_MODIFICATION
           "LSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan-suppressions.txt")
    endif()
    if(kind STREQUAL "integration")
      list(APPEND props RESOURCE_LOCK server_ports)
    endif()
    if(CMAKE_CROSSCOMPILING)
      # One run of the whole program under the emulator, not one per case.
      add_test(NAME ${test_target} COMMAND ${test_target})
      set_tests_properties(${test_target} PROPERTIES ${props})
    else()
      gtest_discover_tests(${test_target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${props})
    endif()
  endforeach()
endfunction()
