# Small helpers shared by the CMake files of the tree.

# QEL_SANITIZE: the whole tree under the address and undefined-behaviour sanitizers (a Debug build
# in a folder of its own; scripts/sanitize sets it up and runs every test). The vptr check is left
# out: rexruntime's console dialog holds the log capture sink whose members the program defines.
option(QEL_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# QEL_SANITIZE_THREAD: the whole tree under ThreadSanitizer (in a folder of its own; scripts/sanitize
# --thread sets it up). Optimised with debug information: the races it looks for are in threaded
# code that runs too slowly unoptimised to exercise them.
option(QEL_SANITIZE_THREAD "Build with -fsanitize=thread" OFF)
if(QEL_SANITIZE_THREAD)
  if(QEL_SANITIZE)
    message(FATAL_ERROR "QEL_SANITIZE and QEL_SANITIZE_THREAD are separate builds")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# qel_glob(<var> <dir> [RECURSE]): the .cpp files of a folder, re-globbed when files come or go.
function(qel_glob var dir)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# qel_add_subdirectories(): adds every direct subfolder that has a CMakeLists.txt.
function(qel_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qel_add_test(<name> <sources>...): one GoogleTest program linked with the whole port and the
# stand-ins' inspection targets; every test case becomes a CTest test of its own, so each runs in
# a fresh process.
function(qel_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qel_port qel_test_support rex_inspect win32_inspect
                                        title_inspect GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  include(GoogleTest)
  # A program that starts up as the game does applies qel_net_mode; the tests' copies stay in LAN
  # mode (no Ferrowind server name is ever looked up) unless a test sets the mode itself.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit
                       ENVIRONMENT "REX_qel_net_mode=lan")
endfunction()

# qel_add_standin_test(<name> <folder> <libraries>...): one GoogleTest program of a stand-in's
# tests (the .cpp files of tests/platform/<folder>), linked with the given stand-ins only.
function(qel_add_standin_test name folder)
  qel_glob(sources ${PROJECT_SOURCE_DIR}/tests/platform/${folder})
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} qel_test_files GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# qel_add_bench(<name> <sources>...): one Google Benchmark program linked with the whole port and
# the stand-ins (some benches measure a stand-in against its physical limit).
# Each is also run once as a quick smoke test (a few iterations, label "bench").
function(qel_add_bench name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qel_port qel_test_support d3d12 d3d12_inspect
                                        rex_inspect win32_inspect title_inspect
                                        benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name}.smoke PROPERTIES LABELS bench)
endfunction()
