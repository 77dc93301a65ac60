# Build helpers shared by every directory.
#
# hub_test(NAME SOURCES ... LIBS ... [SANDBOX] [TIMEOUT s] [COST s] [LABELS ...])
#   A GoogleTest program in ${CMAKE_BINARY_DIR}/tests, registered with ctest.
#   SANDBOX runs it as the first process of a fresh simulated board (label
#   "board"). In a cross-build the program runs under the target's emulator;
#   board tests are built there but not registered (the board is the host's).
# hub_board_test(NAME COMMAND ... [TIMEOUT s] [COST s] [ENVIRONMENT VAR=VALUE ...])
#   Any other test that runs on the simulated board (label "board").
#
# COST: the test's usual time in seconds, for ctest's order (longest first)
# when it has no timing history yet, as on a fresh clone in CI: a long test
# started last would stretch the whole run. Board tests default to 30 so
# that they start before the quick unit tests; give the longest ones theirs.
#
# Labels: "board" (simulated board), "kernel" (kernel modules in a VM),
# "fuzz" (fuzzers), "host-only" (checks of the build host, such as table
# generators). Everything else also runs in the emulated cross-build.
# hub_fuzzer(NAME SOURCES ... LIBS ... [SECONDS s])
#   A libFuzzer program in ${CMAKE_BINARY_DIR}/fuzz, run by ctest for a bounded time
#   on its seed corpus fuzz/corpus/NAME.

set(HUB_SANDBOX ${CMAKE_SOURCE_DIR}/board/sandbox)
if(CMAKE_CROSSCOMPILING)
  # The board runs the host's programs: a test registered with add_test
  # instead of hub_board_test says so instead of failing obscurely.
  set(HUB_SANDBOX ${CMAKE_SOURCE_DIR}/cmake/no-board.sh)
endif()

# In the fuzz build every object carries the coverage instrumentation, so a
# fuzz target sees the edges of the libraries it links and not only those of
# its harness. Only the harness links the fuzzing engine (hub_fuzzer); every
# other program and library links the instrumentation's plain runtime.
if(HUB_FUZZ)
  if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "HUB_FUZZ needs clang for C and C++ (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()

function(hub_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main pthread)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # HUB_EMULATED: the test runs under the target's user-mode emulator.
  target_compile_definitions(${name} PRIVATE
    HUB_SOURCE_DIR="${CMAKE_SOURCE_DIR}" HUB_BINARY_DIR="${CMAKE_BINARY_DIR}"
    HUB_EMULATED=$<BOOL:${CMAKE_CROSSCOMPILING}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SANDBOX)
    if(NOT T_COST)
      set(T_COST 30)
    endif()
    hub_board_test(${name} TIMEOUT ${T_TIMEOUT} COST ${T_COST}
      COMMAND ${HUB_SANDBOX} --build ${CMAKE_BINARY_DIR} -- $<TARGET_FILE:${name}> ${T_ARGS})
    return()
  endif()
  if(CMAKE_CROSSCOMPILING AND "host-only" IN_LIST T_LABELS)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

function(hub_board_test name)
  cmake_parse_arguments(B "" "TIMEOUT;COST" "COMMAND;ENVIRONMENT" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT B_TIMEOUT)
    set(B_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${B_COMMAND})
  if(NOT B_COST)
    set(B_COST 30)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${B_TIMEOUT} COST ${B_COST} LABELS board)
  if(B_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${B_ENVIRONMENT}")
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
  set(seeds ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' $(test -d '${seeds}' && echo '${seeds}')")
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fuzz)
endfunction()

# What a client of the libraries sees: every library's public headers in one
# directory (build/include) and a pkg-config file per library
# (build/lib/pkgconfig/NAME.pc), so that a C client compiles and links with
#   cc client.c $(PKG_CONFIG_PATH=build/lib/pkgconfig pkg-config --cflags --libs libopcall)
set(HUB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
set(HUB_PKGCONFIG_DIR ${CMAKE_BINARY_DIR}/lib/pkgconfig)
# A build with sanitizers or coverage instrumentation gives its libraries a
# runtime that a client must link as well (with its C++ part: the libraries
# are C++ inside, a client may be plain C).
set(HUB_CLIENT_FLAGS "")
set(HUB_CLIENT_LINK_FLAGS "")
if(HUB_SANITIZE)
  string(APPEND HUB_CLIENT_FLAGS " -fsanitize=address,undefined")
endif()
if(HUB_FUZZ)
  string(APPEND HUB_CLIENT_FLAGS " -fsanitize=fuzzer-no-link")
endif()
string(STRIP "${HUB_CLIENT_FLAGS}" HUB_CLIENT_FLAGS)
if(HUB_CLIENT_FLAGS)
  set(HUB_CLIENT_LINK_FLAGS "${HUB_CLIENT_FLAGS} -fsanitize-link-c++-runtime -lstdc++")
endif()

# hub_public_headers(DIR): copies the headers DIR/*.h into build/include. Two
# libraries may not publish headers of the same name.
function(hub_public_headers dir)
  file(GLOB hdrs CONFIGURE_DEPENDS ${dir}/*.h)
  foreach(h IN LISTS hdrs)
    get_filename_component(n ${h} NAME)
    get_property(owner GLOBAL PROPERTY HUB_PUBLIC_HEADER_${n})
    if(owner AND NOT owner STREQUAL h)
      message(FATAL_ERROR "public header ${n} of ${h} is already published by ${owner}")
    endif()
    set_property(GLOBAL PROPERTY HUB_PUBLIC_HEADER_${n} ${h})
    configure_file(${h} ${HUB_INCLUDE_DIR}/${n} COPYONLY)
  endforeach()
endfunction()

# hub_pkgconfig(NAME [DESCRIPTION text] [REQUIRES pc ...] [LIBS flag ...] [PRIVATE_LIBS flag ...])
#   build/lib/pkgconfig/NAME.pc for the library NAME (file NAME.so or NAME.a in
#   build/lib): its headers in build/include, -lNAME without its "lib", the
#   pkg-config packages it needs (REQUIRES) and further link flags. A static
#   library lists what it needs in LIBS, a shared one in PRIVATE_LIBS.
function(hub_pkgconfig name)
  cmake_parse_arguments(P "" "DESCRIPTION" "REQUIRES;LIBS;PRIVATE_LIBS" ${ARGN})
  string(REGEX REPLACE "^lib" "" lname ${name})
  if(NOT P_DESCRIPTION)
    set(P_DESCRIPTION "${name} of hubcfg")
  endif()
  list(JOIN P_REQUIRES " " requires)
  list(JOIN P_LIBS " " libs)
  list(JOIN P_PRIVATE_LIBS " " privateLibs)
  file(CONFIGURE OUTPUT ${HUB_PKGCONFIG_DIR}/${name}.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/../..
includedir=${prefix}/include
libdir=${prefix}/lib

Name: @name@
Description: @P_DESCRIPTION@
Version: 1.0
Requires: @requires@
Cflags: -I${includedir} @HUB_CLIENT_FLAGS@
Libs: -L${libdir} -l@lname@ @libs@ @HUB_CLIENT_LINK_FLAGS@
Libs.private: @privateLibs@
]=])
endfunction()

# A shared library with a C ABI: public headers in include/, output in build/lib,
# headers published in build/include with a pkg-config file.
# It needs no C++ runtime: written in C++ without exceptions or RTTI, and
# linked as C with only the libraries it uses, so that the board does not need
# libstdc++ for it. Outside the sanitizer and fuzzer builds (whose runtimes come
# with the program, and whose C++ checks use the C++ runtime) every symbol must resolve
# at link time, so a use of the C++ runtime fails the build, and the test
# c_libraries_need_no_cxx_runtime checks the result.
set_property(GLOBAL PROPERTY HUB_C_LIBRARIES "")
function(hub_shared_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} PREFIX "" LINKER_LANGUAGE C)
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  if(NOT HUB_SANITIZE AND NOT HUB_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY HUB_C_LIBRARIES ${name})
  hub_public_headers(${CMAKE_CURRENT_SOURCE_DIR}/include)
  set(requires "")
  set(private "")
  foreach(l IN LISTS L_LIBS)
    if(l MATCHES "^lib")
      list(APPEND requires ${l})
    elseif(l STREQUAL "pthread")
      list(APPEND private -pthread)
    endif()
  endforeach()
  hub_pkgconfig(${name} REQUIRES ${requires} PRIVATE_LIBS ${private})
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
