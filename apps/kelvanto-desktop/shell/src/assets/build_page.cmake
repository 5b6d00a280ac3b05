# Builds the page into OUT_DIR for packaging:
#   cmake -DPAGE_DIR=... -DOUT_DIR=... -DNPM=... [-DENTERPRISE_ADDRESS=...] -P build_page.cmake
# The page gets the program's enterprise address build setting.
if(NOT EXISTS "${PAGE_DIR}/node_modules/.bin/vite" OR NOT NPM)
  message(FATAL_ERROR
    "The page cannot be built: its npm packages are not installed in ${PAGE_DIR}/node_modules "
    "(or npm is missing). Run scripts/setup, then build again.")
endif()
# The page is built into the build folder, not into apps/kelvanto-desktop/dist, so that
# several build folders never delete each other's output while packaging it.
if(DEFINED ENTERPRISE_ADDRESS)
  set(ENV{VITE_KELVANTO_ENTERPRISE_ADDRESS} "${ENTERPRISE_ADDRESS}")
endif()
# Builds of the page from several build folders at once take turns: the type check's record in
# node_modules/.tmp is one file for all of them.
find_program(FLOCK flock)
set(turn)
if(FLOCK)
  file(MAKE_DIRECTORY "${PAGE_DIR}/node_modules/.tmp")
  set(turn "${FLOCK}" "${PAGE_DIR}/node_modules/.tmp/build.lock")
endif()
execute_process(
  COMMAND ${turn} "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${PAGE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${PAGE_DIR} (exit ${result}); see the output above.")
endif()
