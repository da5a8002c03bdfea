# Project-wide build helpers.

set(IPCAM_WARNINGS -Wall -Wextra)

if(IPCAM_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
# The fuzz preset instruments every library a fuzz target links, so that the
# targets can be built from the modules' own libraries.
if(IPCAM_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(IPCAM_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Project code builds with -Wall -Wextra; warnings are errors so that none creep in.
function(ipcam_warnings target)
    target_compile_options(${target} PRIVATE ${IPCAM_WARNINGS} -Werror)
endfunction()

# The Windows build: GoogleTest from Debian's sources, built by the cross
# compiler (Debian ships it only as Linux libraries).
function(ipcam_win_googletest)
    set(INSTALL_GTEST OFF)
    set(BUILD_GMOCK ON)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    foreach(lib gtest gtest_main gmock gmock_main)
        if(NOT TARGET GTest::${lib})
            add_library(GTest::${lib} ALIAS ${lib})
        endif()
    endforeach()
    # wine keeps its Windows installation (the prefix) and its home under the
    # build folder: nothing is written to the user's home, no installer asks
    # for Mono or Gecko and no desktop menu entries are made. The test preset
    # sets the same.
    set(env "WINEPREFIX=${PROJECT_BINARY_DIR}/wine/prefix;HOME=${PROJECT_BINARY_DIR}/wine;WINEDEBUG=-all")
    list(APPEND env "WINEDLLOVERRIDES=mscoree,mshtml=\\;winemenubuilder.exe=d")
    set(IPCAM_WINE_ENV "${env}" PARENT_SCOPE)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        # wine makes the prefix itself, but not the folder above it.
        file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/wine)
        # Makes the prefix once before the tests: wine started by several tests at
        # once on a prefix that does not exist yet would each begin to make it.
        add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
        set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 600
            ENVIRONMENT "${env}")
    else()
        message(WARNING "wine64 not found: the Windows tests are built but not registered")
    endif()
endfunction()

# Windows build: a test binary is one CTest test run whole under wine (listing
# its cases would start wine once per case). The DLLs it links are copied
# beside it, where Windows looks for them.
function(ipcam_add_win_test name labels timeout)
    get_target_property(libs ${name} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
        if(TARGET ${lib})
            get_target_property(type ${lib} TYPE)
            if(type STREQUAL "SHARED_LIBRARY")
                add_custom_command(TARGET ${name} POST_BUILD
                    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${lib}> $<TARGET_FILE_DIR:${name}>)
            endif()
        endif()
    endforeach()
    if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
        return()
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} FIXTURES_REQUIRED wine
        ENVIRONMENT "${IPCAM_WINE_ENV};IPCAM_SOURCE_DIR=${PROJECT_SOURCE_DIR};IPCAM_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# ipcam_add_unit_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# GoogleTest binary whose cases are registered one by one with CTest.
function(ipcam_add_unit_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT IPCAM_TESTS)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    ipcam_warnings(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
    if(NOT T_LABELS)
        set(T_LABELS unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(IPCAM_WIN_BUILD)
        ipcam_add_win_test(${T_NAME} "${T_LABELS}" ${T_TIMEOUT})
        return()
    endif()
    gtest_discover_tests(${T_NAME}
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "IPCAM_BOARD_BIN=${IPCAM_BOARD_BIN};IPCAM_SOURCE_DIR=${PROJECT_SOURCE_DIR};IPCAM_BINARY_DIR=${PROJECT_BINARY_DIR}"
        DISCOVERY_TIMEOUT 60)
endfunction()

# ipcam_add_slow_test(NAME name SOURCES ... LIBS ... [TIMEOUT s])
# A long GoogleTest binary run whole as one CTest test, labels unit and slow.
# (Test discovery cannot carry a list of labels through to each case.)
function(ipcam_add_slow_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT IPCAM_TESTS)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    ipcam_warnings(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock pthread)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    if(IPCAM_WIN_BUILD)
        ipcam_add_win_test(${T_NAME} "unit;slow" ${T_TIMEOUT})
        return()
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;slow" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "IPCAM_BOARD_BIN=${IPCAM_BOARD_BIN};IPCAM_SOURCE_DIR=${PROJECT_SOURCE_DIR};IPCAM_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# ipcam_add_ns_test(NAME name SOURCES ... LIBS ... [LABELS ...] [VETH ifname ...])
# GoogleTest binary run whole inside fresh network, UTS, PID and mount
# namespaces (loopback up, optional veth pairs), so that daemons it starts
# bind their real ports without touching the host or other tests.
function(ipcam_add_ns_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;VETH" ${ARGN})
    if(NOT IPCAM_TESTS)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    ipcam_warnings(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ipcam_testsupport GTest::gtest GTest::gtest_main GTest::gmock pthread)
    if(NOT T_LABELS)
        set(T_LABELS e2e)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set(veth_args)
    foreach(v IN LISTS T_VETH)
        list(APPEND veth_args --veth ${v})
    endforeach()
    add_test(NAME ${T_NAME}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/nsrun.sh ${veth_args} -- $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "IPCAM_BOARD_BIN=${IPCAM_BOARD_BIN};IPCAM_SOURCE_DIR=${PROJECT_SOURCE_DIR};IPCAM_BINARY_DIR=${PROJECT_BINARY_DIR};IPCAMD=$<TARGET_FILE:ipcamd>")
endfunction()

# ipcam_module(name [LIBS ...] [TEST_LIBS ...] [SOURCES ...] [NS_VETH ifname ...])
# One module of ipcamd: the static library ipc_<name> from src/*.c(pp) with
# include/ public. ipcamd links every module so declared.
# Tests beside it are picked up by name: tests/<x>_test.cpp becomes the unit
# test binary ipc_<name>_<x>_test (tests/<x>_slow_test.cpp: see
# ipcam_add_slow_test), tests/<x>_nstest.cpp a namespace test
# (see ipcam_add_ns_test, with the veth pairs NS_VETH); both link the module,
# ipcam_testsupport and TEST_LIBS.
function(ipcam_module name)
    cmake_parse_arguments(M "" "" "LIBS;SOURCES;TEST_LIBS;NS_VETH" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
    add_library(ipc_${name} STATIC ${srcs} ${M_SOURCES})
    target_include_directories(ipc_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    if(NOT name STREQUAL "core")
        target_link_libraries(ipc_${name} PUBLIC ipc_core)
    endif()
    target_link_libraries(ipc_${name} PUBLIC ${M_LIBS})
    ipcam_warnings(ipc_${name})
    set_property(GLOBAL APPEND PROPERTY IPCAM_MODULES ipc_${name})

    file(GLOB unit_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    foreach(t IN LISTS unit_tests)
        get_filename_component(stem ${t} NAME_WE)
        if(stem MATCHES "_slow_test$")
            ipcam_add_slow_test(NAME ipc_${name}_${stem} SOURCES ${t}
                LIBS ipc_${name} ipcam_testsupport ${M_TEST_LIBS})
            continue()
        endif()
        ipcam_add_unit_test(NAME ipc_${name}_${stem} SOURCES ${t}
            LIBS ipc_${name} ipcam_testsupport ${M_TEST_LIBS})
    endforeach()
    file(GLOB ns_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_nstest.cpp)
    foreach(t IN LISTS ns_tests)
        get_filename_component(stem ${t} NAME_WE)
        ipcam_add_ns_test(NAME ipc_${name}_${stem} SOURCES ${t}
            LIBS ipc_${name} ipcam_testsupport ${M_TEST_LIBS} VETH ${M_NS_VETH})
    endforeach()
endfunction()

# Registers a libFuzzer target for the smoke run of ./test.sh: the target's
# path and its seed corpus folder go into build/<preset>/fuzz-targets.txt, one
# "path|corpus" line each (scripts/fuzz-smoke.sh reads it).
# The fuzz preset's build is the target fuzz_all, which builds every registered target.
function(ipcam_fuzz_target target corpus_dir)
    set_property(GLOBAL APPEND PROPERTY IPCAM_FUZZ_TARGETS "$<TARGET_FILE:${target}>|${corpus_dir}")
    set_property(GLOBAL APPEND PROPERTY IPCAM_FUZZ_TARGET_NAMES ${target})
endfunction()

# ipcam_link_stub(<target> OUTPUT_NAME <name> [HEADERS <h>...] [EXPORT_FILES <f>...]
#                 [FUNCTIONS <name>...] [OBJECTS <name>...])
# Cross builds: lib<name>.so, a link-only stand-in of an outside library (or of
# one of ours that cannot be built for the target) that exports the names the
# camera code may call, with empty bodies, so that a name missing on the
# target fails the link. Never run. Names come from the headers (preprocessed
# by the target's compiler: each prototype a function, each "extern"
# declaration an object),
# from export lists (one C name a line, "#" comments; "c++ ..." patterns are
# left out) and from FUNCTIONS/OBJECTS. IPCAM_STUB_DROP (a cache list) leaves
# names out, to show that the link checks them.
set(IPCAM_STUB_DROP "" CACHE STRING "Names the link-only stand-ins leave out")
function(ipcam_link_stub target)
    cmake_parse_arguments(S "" "OUTPUT_NAME" "HEADERS;EXPORT_FILES;FUNCTIONS;OBJECTS" ${ARGN})
    set(funcs ${S_FUNCTIONS})
    set(objs ${S_OBJECTS})
    set(id "[A-Za-z_][A-Za-z0-9_]*")
    if(S_HEADERS)
        # The headers as the compiler sees them (macros expanded); only the
        # declarations of these headers count, not those of what they include.
        set(decls ${CMAKE_CURRENT_BINARY_DIR}/${target}_decls.c)
        set(inc "")
        set(dirs "")
        foreach(h IN LISTS S_HEADERS)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${h})
            string(APPEND inc "#include \"${h}\"\n")
            get_filename_component(d ${h} DIRECTORY)
            list(APPEND dirs -I${d})
        endforeach()
        file(WRITE ${decls} "${inc}")
        execute_process(COMMAND ${CMAKE_C_COMPILER} -E ${dirs} ${decls} OUTPUT_VARIABLE pre RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "ipcam_link_stub(${target}): the headers do not preprocess")
        endif()
        # One declaration a line.
        string(REPLACE ";" "\n" pre "${pre}")
        string(REPLACE "{" "\n" pre "${pre}")
        string(REPLACE "}" "\n" pre "${pre}")
        string(REGEX REPLACE "\n" ";" lines "${pre}")
        set(ours FALSE)
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            if(line MATCHES "^# [0-9]+ \"([^\"]*)\"")
                list(FIND S_HEADERS "${CMAKE_MATCH_1}" at)
                set(ours FALSE)
                if(at GREATER -1)
                    set(ours TRUE)
                endif()
            elseif(NOT ours OR line MATCHES "^(typedef|static|return)[ \t]")
                continue()
            elseif(line MATCHES "^extern[ \t]+(const[ \t]+)?(struct[ \t]+)?${id}[ \t*]+(${id})[ \t]*$")
                list(APPEND objs ${CMAKE_MATCH_3})
            elseif(line MATCHES "^${id}[A-Za-z0-9_ \t*]*[ \t*](${id})[ \t]*\\(")
                list(APPEND funcs ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endif()
    foreach(f IN LISTS S_EXPORT_FILES)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
        file(STRINGS ${f} lines)
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            if(line MATCHES "^${id}$")
                list(APPEND funcs ${line})
            endif()
        endforeach()
    endforeach()
    foreach(v funcs objs)
        if(${v})
            list(REMOVE_DUPLICATES ${v})
            list(REMOVE_ITEM ${v} ${IPCAM_STUB_DROP} "")
        endif()
    endforeach()
    set(src "/* Link-only stand-in of lib${S_OUTPUT_NAME}.so, generated by ipcam_link_stub: never run. */\n")
    foreach(f IN LISTS funcs)
        string(APPEND src "void ${f}(void) {}\n")
    endforeach()
    foreach(o IN LISTS objs)
        string(APPEND src "char ${o}[64];\n")
    endforeach()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_stub.c)
    file(CONFIGURE OUTPUT ${out} CONTENT "${src}" @ONLY)
    add_library(${target} SHARED ${out})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${S_OUTPUT_NAME} LIBRARY_OUTPUT_DIRECTORY
                                                                              ${PROJECT_BINARY_DIR}/linkstub)
    # Declarations differ from the real ones on purpose: only the names count.
    target_compile_options(${target} PRIVATE -w -fno-builtin)
endfunction()
