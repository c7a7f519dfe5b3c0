# quarvel_library(name DIR dir DEPS ...): a static library of every .cpp in dir.
# Globs keep the build files out of the way when a module gains a file.
function(quarvel_library name)
  cmake_parse_arguments(Q "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${Q_DIR}/*.cpp)
  if(NOT srcs)
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${Q_DEPS})
endfunction()

# quarvel_timeout(var seconds): a test's timeout in this build, the plain build's
# seconds times QUARVEL_TEST_TIMEOUT_FACTOR (larger in sanitizer builds).
function(quarvel_timeout var seconds)
  math(EXPR scaled "${seconds} * ${QUARVEL_TEST_TIMEOUT_FACTOR}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# Every test process runs through QUARVEL_TEST_RUNNER, which hands it a temporary
# folder of its own under the build tree (TMPDIR): the tests neither depend on nor
# litter the machine's shared temporary folder. A test declared with add_test
# puts it before its command; gtest_discover_tests takes it from the target's
# CROSSCOMPILING_EMULATOR, which it runs the listing and every test through.
set(QUARVEL_TEST_TMP_ROOT ${CMAKE_BINARY_DIR}/test-tmp)
set(QUARVEL_TEST_RUNNER ${CMAKE_BINARY_DIR}/test-tmpdir.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/test-tmpdir.sh.in ${QUARVEL_TEST_RUNNER} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

# quarvel_private_tmpdir(target): the target's tests run through the runner above.
function(quarvel_private_tmpdir target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${QUARVEL_TEST_RUNNER})
endfunction()

# quarvel_tests(prefix DIR dir DEPS ...): one test executable per *_test.cpp in dir,
# so a test file that does not compile yet stops only itself.
function(quarvel_tests prefix)
  if(NOT QUARVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "" "DIR" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${Q_DIR}/*_test.cpp)
  quarvel_timeout(timeout 300)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    set(target ${prefix}_${n})
    add_executable(${target} ${t})
    target_link_libraries(${target} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${Q_DIR})
    quarvel_private_tmpdir(${target})
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
  endforeach()
endfunction()

# quarvel_listed_deps(var file tag): the libraries a source names in its first
# "// <tag>: lib lib" line (benchmarks and fuzz targets say what they link so).
function(quarvel_listed_deps var file tag)
  file(STRINGS ${file} line LIMIT_COUNT 1 REGEX "${tag}:")
  string(REGEX REPLACE ".*${tag}:[ ]*" "" deps "${line}")
  separate_arguments(deps)
  set(${var} ${deps} PARENT_SCOPE)
endfunction()
