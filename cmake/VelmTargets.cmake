# Helpers that give every target the same flags and declare a library and its
# tests side by side.

set(VELM_TEST_DATA_DIR ${CMAKE_SOURCE_DIR})

function(velm_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
                                   -Wno-missing-field-initializers
                                   $<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow>)
  # clang checks the lock annotations (velm/package/thread_annotations.h).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(VELM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 reports -Wrestrict inside std::string::replace at -O2 and above
    # (a false positive in libstdc++'s own code); keep it a warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
  # Identical pixels and files on every x86-64 machine: no contraction into
  # fused multiply-add, no fast-math.
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(VELM_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(VELM_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# velm_library(NAME velm_x ALIAS velm::x SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
function(velm_library)
  cmake_parse_arguments(A "" "NAME;ALIAS" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${A_NAME} STATIC ${A_SOURCES})
  if(A_ALIAS)
    add_library(${A_ALIAS} ALIAS ${A_NAME})
  endif()
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  velm_target_defaults(${A_NAME})
endfunction()

# velm_test(NAME test_x LABEL module SOURCES ... LIBS ...)
# Tests get VELM_SOURCE_DIR (the repository) and VELM_BINARY_DIR defined, and
# link velm::testing (testing/) besides LIBS.
function(velm_test)
  if(NOT VELM_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} velm::testing GTest::gtest GTest::gmock
                                           GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE
    VELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  velm_target_defaults(${A_NAME})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(environment)
  if(VELM_SANITIZE STREQUAL "address")
    # Leaks inside system libraries (fontconfig's caches under Qt) are not ours.
    set(environment ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt")
  endif()
  gtest_discover_tests(${A_NAME} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT} ${environment}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# velm_sanitizer_runtime(VARIABLE): the sanitizer runtime library of the build
# (empty without one), which programs that are not built with it need
# preloaded to load a module that is.
function(velm_sanitizer_runtime variable)
  set(runtime_path "")
  if(VELM_SANITIZE STREQUAL "address" OR VELM_SANITIZE STREQUAL "thread")
    set(runtime libasan.so)
    if(VELM_SANITIZE STREQUAL "thread")
      set(runtime libtsan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${variable} "${runtime_path}" PARENT_SCOPE)
endfunction()

# velm_bench(NAME velm_x_bench SOURCES ... LIBS ... [OWN_MAIN])
# A benchmark program: scripts/bench runs every program named velm_*_bench and
# collects the ratio lines it prints (velm/testing/bench_ratio.h). Without
# OWN_MAIN it is a Google Benchmark program whose main() comes from
# velm::bench_main and prints its VELM_BENCH_RATIO declarations. A program
# whose libraries are not part of this build (VELM_COMPONENTS) is skipped.
function(velm_bench)
  if(NOT VELM_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "OWN_MAIN" "NAME" "SOURCES;LIBS" ${ARGN})
  foreach(lib ${A_LIBS})
    if(lib MATCHES "::" AND NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(${A_NAME} ${A_SOURCES})
  if(A_OWN_MAIN)
    target_link_libraries(${A_NAME} PRIVATE velm::bench_reporter ${A_LIBS})
  else()
    target_link_libraries(${A_NAME} PRIVATE velm::bench_main ${A_LIBS})
  endif()
  velm_target_defaults(${A_NAME})
endfunction()
