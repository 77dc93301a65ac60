# Build helpers shared by every directory.
#
# hub_test(NAME SOURCES ... LIBS ... [SANDBOX] [TIMEOUT s] [LABELS ...])
#   A GoogleTest program in ${CMAKE_BINARY_DIR}/tests, registered with ctest.
#   SANDBOX runs it as the first process of a fresh simulated board.
# hub_fuzzer(NAME SOURCES ... LIBS ... [SECONDS s])
#   A libFuzzer program in ${CMAKE_BINARY_DIR}/fuzz, run by ctest for a bounded time.

set(HUB_SANDBOX ${CMAKE_SOURCE_DIR}/board/sandbox)

function(hub_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    HUB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HUB_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${HUB_SANDBOX} --build ${CMAKE_BINARY_DIR} -- $<TARGET_FILE:${name}> ${T_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

function(hub_fuzzer name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS ${HUB_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' $(test -d '${seeds}' && echo '${seeds}')")
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fuzz)
endfunction()

# A shared library with a C ABI: public headers in include/, output in build/lib.
function(hub_shared_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} PREFIX "")
endfunction()

# Adds every directory matching the globs that has a CMakeLists.txt, in name order.
function(hub_add_subdirs)
  file(GLOB dirs LIST_DIRECTORIES true ${ARGN})
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
