# kvo_add_gui_test(<target> SOURCES ... LIBS ... [TRAY] [TIMEOUT s] [LABELS ...] [ENV VAR=value ...]
#                  [SCREENSHOTS <folder of reference images>] [ARGS <program arguments>])
# A test program that needs a real X server: each run gets an Xvfb of its own
# (cmake/gui-test/run_under_xvfb.py, -displayfd, 1280x1024x24), so tests run in parallel under
# ctest -j. The environment pins what changes pixels: QT_FONT_DPI=96, no platform theme, the
# fonts of cmake/gui-test/fonts.conf.in. TRAY also starts trayer as the system-tray host. The
# program links kvo-gui-test (Qt application, QML-warning guard, screenshot comparator;
# tools/gui-test) and gtest; the label "gui" is added to LABELS.
# SCREENSHOTS names the folder of the committed reference images; KVO_UPDATE_SCREENSHOTS=1
# in the test's environment rewrites them, and a failing grab leaves its image and its diff
# in <build folder of the test>/<target>-screenshots.
set(KVO_GUI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/gui-test)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Every program on a GUI test's X server is leak-checked at its exit (CI: the standalone leak
# checker of build-ubsan; a tree with KVO_SANITIZE, AddressSanitizer's). Its stacks are walks of
# frame pointers (ASAN_OPTIONS=detect_leaks=1, no fast_unwind_on_malloc=0): with a full stack on
# every allocation a GUI program took more than twice its CPU time, and on a loaded machine its
# GUI thread stalled for seconds. The stacks then name the library that allocated, seldom more,
# and no suppression file is needed: the libraries that the program would unload before the check
# at exit are kept loaded, so that what they still hold stays reachable (Mesa's software GL
# driver, closed with the X connection; with SOUND also ALSA's plug-ins, closed at each end of
# the sound libraries), and what the libraries' constructors allocate before main is not
# checked (cmake/lsan/lsan_options.cpp). A leak that the check reports is one of our code's.
find_file(KVO_GL_SOFTWARE_DRIVER swrast_dri.so
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib64/dri /usr/lib/dri
    NO_DEFAULT_PATH)
find_library(KVO_ALSA_LIBRARY asound)

# kvo_gui_test_env_impl(<target> <out> [SOUND]): the environment of a GUI test run (in <out>).
# SOUND: the program starts the sound libraries without the test programs' sound environment
# (the whole program).
function(kvo_gui_test_env_impl target out)
    cmake_parse_arguments(ARG "SOUND" "" "" ${ARGN})
    set(font_cache ${CMAKE_BINARY_DIR}/gui-test/fontconfig-cache)
    set(fonts_conf ${CMAKE_BINARY_DIR}/gui-test/fonts.conf)
    if(NOT EXISTS ${fonts_conf})
        set(KVO_GUI_TEST_FONT_CACHE ${font_cache})
        configure_file(${KVO_GUI_TEST_DIR}/fonts.conf.in ${fonts_conf} @ONLY)
    endif()
    # GStreamer's plug-in registry is shared by the runs of the build instead of being made
    # anew in each test's private home (a scan of every installed plug-in per process); it is
    # written to a temporary file and renamed, so parallel runs read a whole one.
    # Mesa draws with softpipe, without its LLVM back end: llvmpipe's JIT registers unwind
    # tables at run time, and a leak check that unwinds with libgcc (fast_unwind_on_malloc=0)
    # of a malloc inside libgcc's unwinder then waits for a lock its own thread holds - the
    # test hangs, and windows that were still to be drawn stay empty.
    set(env
        GALLIUM_DRIVER=softpipe
        DRAW_USE_LLVM=0
        QT_QPA_PLATFORM=xcb
        QT_FONT_DPI=96
        QT_QPA_PLATFORMTHEME=
        QT_ACCESSIBILITY=0
        NO_AT_BRIDGE=1
        QT_AUTO_SCREEN_SCALE_FACTOR=0
        QT_SCALE_FACTOR=1
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kvo-gui-test-bus
        FONTCONFIG_FILE=${fonts_conf}
        GST_REGISTRY=${CMAKE_BINARY_DIR}/gui-test/gstreamer-registry.bin
        ASAN_OPTIONS=detect_leaks=1
        KVO_LEAK_CHECK_SKIP_STARTUP=1
        KVO_SCREENSHOT_FAILURES=${CMAKE_CURRENT_BINARY_DIR}/${target}-screenshots)
    set(keep "")
    if(KVO_GL_SOFTWARE_DRIVER)
        list(APPEND keep ${KVO_GL_SOFTWARE_DRIVER})
    endif()
    if(ARG_SOUND AND KVO_ALSA_LIBRARY)
        get_filename_component(alsa_dir ${KVO_ALSA_LIBRARY} DIRECTORY)
        list(APPEND keep ${alsa_dir}/alsa-lib/libasound_module_*.so)
    endif()
    if(keep)
        string(REPLACE ";" ":" keep "${keep}")
        list(APPEND env KVO_LEAK_CHECK_KEEP_LOADED=${keep})
    endif()
    set(${out} ${env} PARENT_SCOPE)
endfunction()

# kvo_add_gui_test_run(<test name> <program target> [TRAY] [TIMEOUT s] [LABELS ...] [ENV ...]
#                      [SCREENSHOTS <folder>] [ARGS ...]): one more ctest run of a GUI test
# program (kvo_add_gui_test), for example with other arguments or without a tray host.
function(kvo_add_gui_test_run name target)
    kvo_test_wanted(wanted gui)
    if(NOT KVO_BUILD_TESTS OR NOT wanted)
        return()
    endif()
    cmake_parse_arguments(ARG "TRAY" "TIMEOUT;SCREENSHOTS" "LABELS;ENV;ARGS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    kvo_test_timeout(ARG_TIMEOUT ${ARG_TIMEOUT})
    set(runner_options "")
    if(ARG_TRAY)
        list(APPEND runner_options --tray)
    endif()
    add_test(NAME ${name}
        COMMAND ${Python3_EXECUTABLE} ${KVO_GUI_TEST_DIR}/run_under_xvfb.py ${runner_options}
                -- $<TARGET_FILE:${target}> ${ARG_ARGS})
    kvo_gui_test_env_impl(${name} env)
    if(ARG_SCREENSHOTS)
        list(APPEND env KVO_SCREENSHOT_REFERENCES=${ARG_SCREENSHOTS})
    endif()
    list(APPEND env ${ARG_ENV})
    set(labels gui ${ARG_LABELS})
    list(REMOVE_DUPLICATES labels)
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${env}")
endfunction()

# The program and its first run, named after the target.
function(kvo_add_gui_test target)
    kvo_test_wanted(wanted gui)
    if(NOT KVO_BUILD_TESTS OR NOT wanted)
        return()
    endif()
    cmake_parse_arguments(ARG "TRAY" "TIMEOUT;SCREENSHOTS" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} kvo-gui-test GTest::gtest GTest::gmock)
    set(run_options "")
    if(ARG_TRAY)
        list(APPEND run_options TRAY)
    endif()
    foreach(option TIMEOUT SCREENSHOTS)
        if(ARG_${option})
            list(APPEND run_options ${option} ${ARG_${option}})
        endif()
    endforeach()
    foreach(option LABELS ENV ARGS)
        if(ARG_${option})
            list(APPEND run_options ${option} ${ARG_${option}})
        endif()
    endforeach()
    kvo_add_gui_test_run(${target} ${target} ${run_options})
endfunction()
