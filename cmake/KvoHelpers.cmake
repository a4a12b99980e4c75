# kvo_compile_alone(<source> ...): sources of the calling folder compiled each on its own, not in
# a unity batch (KVO_UNITY_BUILD): file-local names of theirs (anonymous-namespace helpers and
# constants) are also used by another source of the same target.
function(kvo_compile_alone)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# kvo_add_library(<target> [SHARED|STATIC] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library folder holds inc_api/<name>/ (its public headers, included as <name/header.h>),
# src/ (what only it uses) and test/ (its tests).
function(kvo_add_library target)
    cmake_parse_arguments(ARG "SHARED;STATIC" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    if(ARG_SHARED)
        add_library(${target} SHARED ${ARG_SOURCES})
    else()
        add_library(${target} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${target}
        PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/inc_api
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    if(ARG_PUBLIC_LIBS)
        target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS})
    endif()
    if(ARG_PRIVATE_LIBS)
        target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_LIBS})
    endif()
endfunction()

# kvo_test_wanted(<out> [labels ...]): whether a test with these labels belongs to the set that
# KVO_TESTS names ("wide" labels: those of tests that start peers, an X server or the whole
# program, or that run long).
set(KVO_WIDE_TEST_LABELS peers gui long e2e soak)

# KVO_TEST_TIMEOUT_FACTOR multiplies the ctest time-outs of the tests that run our programs
# (not of those that only run Python or Qt's tools): under ThreadSanitizer
# (scripts/run-tsan.sh) a program runs five to fifteen times slower.
set(KVO_TEST_TIMEOUT_FACTOR 1 CACHE STRING "Factor of the test programs' ctest time-outs")
function(kvo_test_timeout out seconds)
    math(EXPR scaled "${seconds} * ${KVO_TEST_TIMEOUT_FACTOR}")
    set(${out} ${scaled} PARENT_SCOPE)
endfunction()
function(kvo_test_wanted out)
    set(wide FALSE)
    foreach(label ${ARGN})
        if(label IN_LIST KVO_WIDE_TEST_LABELS)
            set(wide TRUE)
        endif()
    endforeach()
    if((KVO_TESTS STREQUAL "unit" AND wide) OR (KVO_TESTS STREQUAL "wide" AND NOT wide))
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# kvo_add_gtest(<target> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV VAR=value ...]
#               [SOAK <gtest filter> [SOAK_TIMEOUT s]])
# One test executable registered with ctest; gtest_discover_tests is avoided on purpose
# (it runs every binary at build time, which costs minutes under the sanitizers).
# SOAK names the program's soak cases (long repetitions that print their figures): <target>
# leaves them out, and <target without "-test">-soak runs only them, with the label "soak"
# besides LABELS. scripts/run-tests.sh (and so CI) runs them after the other tests, in the
# optimised build (build-ubsan/); alone: `ctest -L soak -V`.
# A program none of whose entries belongs to KVO_TESTS is not made: callers that go on with
# the target ask `if(TARGET <target>)`.
function(kvo_add_gtest target)
    if(NOT KVO_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIMEOUT;SOAK;SOAK_TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    kvo_test_wanted(main_wanted ${ARG_LABELS})
    set(soak_wanted FALSE)
    if(ARG_SOAK)
        kvo_test_wanted(soak_wanted ${ARG_LABELS} soak)
    endif()
    if(NOT main_wanted AND NOT soak_wanted)
        return()
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(soak_wanted)
        string(REGEX REPLACE "-test$" "" soak ${target})
        set(soak ${soak}-soak)
        add_test(NAME ${soak} COMMAND ${target} --gtest_filter=${ARG_SOAK})
        if(NOT ARG_SOAK_TIMEOUT)
            set(ARG_SOAK_TIMEOUT 1500)
        endif()
        set(soakLabels ${ARG_LABELS} soak)
        kvo_test_timeout(ARG_SOAK_TIMEOUT ${ARG_SOAK_TIMEOUT})
        # The longest programs of a run: a high cost makes ctest start them first.
        set_tests_properties(${soak} PROPERTIES TIMEOUT ${ARG_SOAK_TIMEOUT}
                             LABELS "${soakLabels}" COST 10000)
        if(ARG_ENV)
            set_tests_properties(${soak} PROPERTIES ENVIRONMENT "${ARG_ENV}")
        endif()
    endif()
    if(NOT main_wanted)
        return()
    endif()
    if(ARG_SOAK)
        add_test(NAME ${target} COMMAND ${target} --gtest_filter=-${ARG_SOAK})
    else()
        add_test(NAME ${target} COMMAND ${target})
    endif()
    kvo_test_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_ENV)
        set_tests_properties(${target} PROPERTIES ENVIRONMENT "${ARG_ENV}")
    endif()
endfunction()

# KVO_ONLY (a list of folders relative to the source tree) limits the build to those folders
# and the folders above them, e.g. -DKVO_ONLY="libs/libkvo-cpp/log;libs/libkvo-cpp/basic".
set(KVO_ONLY "" CACHE STRING "Build only these folders (empty: everything)")
function(kvo_wanted_folder_impl rel out)
    set(${out} TRUE PARENT_SCOPE)
    if(NOT KVO_ONLY)
        return()
    endif()
    foreach(wanted ${KVO_ONLY})
        string(FIND "${wanted}/" "${rel}/" at_wanted)
        string(FIND "${rel}/" "${wanted}/" at_rel)
        if(at_wanted EQUAL 0 OR at_rel EQUAL 0)
            return()
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt, so a new library needs no edit
# of its parent.
function(kvo_add_subdirectories)
    # A folder added later configures the build again by itself (a build folder is
    # configured once; scripts/run-client.sh only builds in one that exists).
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${child})
            kvo_wanted_folder_impl(${rel} wanted)
            if(wanted)
                add_subdirectory(${child})
            endif()
        endif()
    endforeach()
endfunction()

# kvo_add_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program bench/<name>,
# built with the tree and run by scripts/run-bench.sh (never by ctest).
function(kvo_add_bench name)
    if(NOT KVO_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# kvo_add_fuzzer(<name> SOURCES ... LIBS ... [MALLOC_LIMIT_MB n] [RSS_LIMIT_MB n]): a fuzz target
# whose source defines LLVMFuzzerTestOneInput (FUZZ_CHECK of <fuzz_check.h> for what it asserts).
# Its seed corpus lies in fuzz/corpus/<name>/ and the inputs that once found a fault in
# fuzz/repro/<name>/, both beside the calling CMakeLists.txt. MALLOC_LIMIT_MB makes a single
# allocation of more than n MiB a finding (libFuzzer's -malloc_limit_mb), RSS_LIMIT_MB a peak
# resident set of more than n MiB (libFuzzer's -rss_limit_mb: many small allocations, which no
# malloc limit sees), both also taken by the replay driver, in the replay and in
# scripts/run-fuzz.sh; the target's options are in the list FUZZ_OPTIONS_<name>.
# - Normal builds link it with a replay driver; ctest runs fuzz_<name> over corpus and
#   reproducers (no fuzzing, a few milliseconds).
# - With -DKVO_FUZZ=ON (clang) it is a libFuzzer program; ctest replays with -runs=0 and
#   scripts/run-fuzz.sh fuzzes it for a given time.
# - Either way it carries cmake/fuzz/log_lines.cpp: every module logs at SPAM, and a log line
#   with a control byte or longer than fuzz::MAX_LOG_MESSAGE aborts the run (fuzz_log.h).
function(kvo_add_fuzzer name)
    kvo_test_wanted(wanted fuzz)
    if(NOT KVO_BUILD_TESTS OR NOT wanted)
        return()
    endif()
    cmake_parse_arguments(ARG "" "MALLOC_LIMIT_MB;RSS_LIMIT_MB" "SOURCES;LIBS" ${ARGN})
    set(target fuzz_${name})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    set(repro ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/repro/${name})
    set(options "")
    if(ARG_MALLOC_LIMIT_MB)
        list(APPEND options -malloc_limit_mb=${ARG_MALLOC_LIMIT_MB})
    endif()
    if(ARG_RSS_LIMIT_MB)
        list(APPEND options -rss_limit_mb=${ARG_RSS_LIMIT_MB})
    endif()
    set(FUZZ_OPTIONS_${name} ${options} PARENT_SCOPE)
    string(JOIN " " option_words ${options})
    if(KVO_FUZZ)
        add_executable(${target} ${ARG_SOURCES})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        # libFuzzer stops at a folder that does not exist: pass only those that do.
        add_test(NAME ${target}
            COMMAND sh -c "exe=\"$1\"; shift; for d; do shift; [ -d \"$d\" ] && set -- \"$@\" \"$d\"; done; exec \"$exe\" -runs=0 ${option_words} \"$@\""
                    sh $<TARGET_FILE:${target}> ${corpus} ${repro})
    else()
        add_executable(${target} ${ARG_SOURCES} ${KVO_SOURCE_ROOT}/cmake/fuzz/replay_main.cpp)
        add_test(NAME ${target} COMMAND ${target} ${options} ${corpus} ${repro})
    endif()
    target_sources(${target} PRIVATE ${KVO_SOURCE_ROOT}/cmake/fuzz/log_lines.cpp)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} kvo-log)
    # fuzz_check.h, fuzz_log.h
    target_include_directories(${target} PRIVATE ${KVO_SOURCE_ROOT}/cmake/fuzz)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    kvo_test_timeout(timeout 120)
    set_tests_properties(${target} PROPERTIES TIMEOUT ${timeout} LABELS fuzz)
    set_property(GLOBAL APPEND PROPERTY KVO_FUZZ_TARGETS "${target}|${corpus}|${option_words}")
endfunction()
