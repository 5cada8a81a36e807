# ThreadSanitizer builds: Qt's libraries are not instrumented, so the
# hand-overs inside them are suppressed by Qt's own function names
# (tests/tsan.supp), and the two Qt helper threads that run none of our code
# are ignored by name (cmake/tsan_qt_threads.cpp, linked into every test and
# into the program). Our own pools run as many threads as anywhere else.
# The program and the tests it starts inherit the test's environment, so the
# suppressions reach them too; they run several times slower, which the
# tests' waits on the program (VELUMO_WAIT_FACTOR) and ctest's timeout allow.
set(VELUMO_TEST_SANITIZER_ENV "")
set(VELUMO_TEST_ALLOCATOR_ENV "")
set(VELUMO_CHECKER_SOURCES "")
set(VELUMO_TEST_WAIT_FACTOR 1)
set(VELUMO_TEST_DEFAULT_TIMEOUT 600)
if(VELUMO_TSAN)
  set(VELUMO_TEST_SANITIZER_ENV "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  # GLib's slice allocator hands its slabs between threads under a lock TSan
  # cannot see (each pooled QThread's event dispatcher allocates from it);
  # plain malloc keeps every allocation visible.
  set(VELUMO_TEST_ALLOCATOR_ENV "G_SLICE=always-malloc")
  set(VELUMO_CHECKER_SOURCES ${PROJECT_SOURCE_DIR}/cmake/tsan_qt_threads.cpp)
  set(VELUMO_TEST_WAIT_FACTOR 5)
  set(VELUMO_TEST_DEFAULT_TIMEOUT 1800)
endif()

# velumo_add_qtest(NAME SOURCES file... LIBS target... [FORKS] [ENVIRONMENT VAR=value...])
# One QtTest executable per test, run headless with its own temporary home so
# that settings and caches of the developer's session are never touched.
# FORKS: the test starts child processes (encoders, exiftool, the program)
# while threads of its own run, which the thread checker refuses unless told.
function(velumo_add_qtest name)
  cmake_parse_arguments(T "FORKS" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  set(sanitizer_environment "${VELUMO_TEST_SANITIZER_ENV}")
  if(T_FORKS AND VELUMO_TSAN)
    set(sanitizer_environment "${VELUMO_TEST_SANITIZER_ENV} die_after_fork=0")
  endif()
  add_executable(${name} ${T_SOURCES} ${VELUMO_CHECKER_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test velumo_resources ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    VELUMO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    VELUMO_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    VELUMO_WAIT_FACTOR=${VELUMO_TEST_WAIT_FACTOR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${VELUMO_TEST_DEFAULT_TIMEOUT})
  endif()
  set(home ${CMAKE_BINARY_DIR}/testhome/${name})
  file(MAKE_DIRECTORY ${home})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/run;LC_ALL=C.UTF-8;${sanitizer_environment};${VELUMO_TEST_ALLOCATOR_ENV};${T_ENVIRONMENT}")
endfunction()
