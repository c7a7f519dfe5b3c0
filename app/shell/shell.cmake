# The toolkit side of the desktop application sits in gtk/, one file per concern;
# the page-test build below compiles the same files again with its hooks.
file(GLOB QUARVEL_SHELL_GTK CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gtk/*.cpp)
target_sources(quarvel_shell PRIVATE ${QUARVEL_SHELL_GTK})

# The front end's build output (web/dist) embedded into quarvel_shell at build
# time. The generator runs on every build but only rewrites its outputs when the
# input listing changes, so an unchanged front end costs nothing.
add_executable(quarvel_gen_assets ${CMAKE_CURRENT_LIST_DIR}/generator/gen_assets.cpp)
target_link_libraries(quarvel_gen_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(QUARVEL_WEB_DIST ${PROJECT_SOURCE_DIR}/web/dist CACHE PATH "The front end's build output to embed")
set(_assets_out ${CMAKE_CURRENT_BINARY_DIR}/shell_assets)
add_custom_target(quarvel_shell_assets
  COMMAND quarvel_gen_assets ${QUARVEL_WEB_DIST} ${_assets_out}
  BYPRODUCTS ${_assets_out}/assets_table.cpp ${_assets_out}/assets_data.cpp ${_assets_out}/assets.bin
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(quarvel_shell PRIVATE ${_assets_out}/assets_table.cpp ${_assets_out}/assets_data.cpp)
set_source_files_properties(${_assets_out}/assets_data.cpp PROPERTIES OBJECT_DEPENDS ${_assets_out}/assets.bin)
add_dependencies(quarvel_shell quarvel_shell_assets)

# The smoke test starts the real executable in desktop mode.
quarvel_test_runs_executable(shell_desktop_smoke_test SMOKE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/desktop_smoke.sh")

# The page-test build of the desktop application: the shell's window code
# compiled a second time with its test hooks, linked straight into a test-only
# executable. The quarvel executable never contains them.
if(QUARVEL_TESTS)
  set(_hooks ${CMAKE_CURRENT_LIST_DIR}/test_hooks)
  add_executable(quarvel_page_test ${QUARVEL_SHELL_GTK} ${_hooks}/page_test_hooks.cpp
                                   ${_hooks}/page_test_main.cpp)
  target_compile_definitions(quarvel_page_test PRIVATE QUARVEL_PAGE_TEST_HOOKS
                             QUARVEL_WORKER_BINARY="$<TARGET_FILE:quarvel>")
  target_link_libraries(quarvel_page_test PRIVATE quarvel_shell)
  add_dependencies(quarvel_page_test quarvel)

  # Click paths in the real window, driven by scripts in tests/window.
  set(_window ${CMAKE_CURRENT_LIST_DIR}/tests/window)
  add_executable(shell_window_e2e_test ${_window}/window_e2e_test.cpp)
  target_link_libraries(shell_window_e2e_test PRIVATE quarvel_storage quarvel_context quarvel_core testsupport
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(shell_window_e2e_test PRIVATE PAGE_TEST_BINARY="$<TARGET_FILE:quarvel_page_test>"
                             WINDOW_SCRIPTS="${_window}" WINDOW_ARTIFACTS="${CMAKE_BINARY_DIR}/test-artifacts/window"
                             LAYOUT_SCRIPT="${PROJECT_SOURCE_DIR}/web/e2e/layoutFaults.js"
                             TEST_TIMEOUT_FACTOR=${QUARVEL_TEST_TIMEOUT_FACTOR})
  # The EXIF blocks the details dialog lists, built as the engine's own tests build them.
  target_include_directories(shell_window_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/core/tests)
  add_dependencies(shell_window_e2e_test quarvel_page_test)
  # The fit test opens every list and menu some three hundred times: about 90 s
  # on a quiet machine, twice that beside a busy build.
  quarvel_timeout(_window_timeout 360)
  quarvel_private_tmpdir(shell_window_e2e_test)
  gtest_discover_tests(shell_window_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${_window_timeout})
endif()
