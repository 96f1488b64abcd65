# Builds the page with Vite into OUT_DIR: `npm ci` first when node_modules is
# missing or older than the lock file. Run with cmake -P; every build folder
# shares ui/node_modules, so the install and the build hold one lock.
#   -DUI_DIR=<ui folder> -DOUT_DIR=<output folder> -DNPM=<the build folder's th-npm> -DLOCK_FILE=<path>
cmake_minimum_required(VERSION 3.25)

file(LOCK "${LOCK_FILE}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "build_page: cannot lock ${LOCK_FILE}: ${lock_result}")
endif()

set(installed "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
  message(STATUS "build_page: npm ci")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "build_page: npm ci failed (${result})")
  endif()
endif()

execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "build_page: the page's build failed (${result})")
endif()
