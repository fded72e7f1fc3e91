# Page-script tests: the splash page and the desktop shell client script run
# in WebKitGTK (the engine the program uses) under Xvfb. page_harness loads
# one test page, waits for it to finish and fails when any case failed.
# WebKitGTK runs as root under Xvfb without extra environment. Each runs in a
# session of its own (tests/support/with-test-session): a temporary HOME and
# XDG folders, a private session bus that starts nothing, and no
# accessibility bridge, so that nothing it starts writes into the home folder
# or is left running.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
set(WITH_DISPLAY ${CMAKE_SOURCE_DIR}/tests/support/with-display)
set(WITH_TEST_SESSION ${CMAKE_SOURCE_DIR}/tests/support/with-test-session)

add_executable(page_harness ${CMAKE_CURRENT_LIST_DIR}/page_harness.cpp)
target_link_libraries(page_harness PRIVATE PkgConfig::WEBKIT)

# The main window's user agent, for the page that checks what Linux does with
# it. Its semicolons are written as $<SEMICOLON> so that CMake does not split
# the argument as a list.
set(CORVANE_PAGE_USER_AGENT
  "Mozilla/5.0 (Windows NT 10.0$<SEMICOLON> Win64$<SEMICOLON> x64) AppleWebKit/537.36 (KHTML, like Gecko) CorvaneDesktop/0.8.0")

# corvane_page_test(<page> [harness options...])
function(corvane_page_test page)
  add_test(NAME page.${page}
    COMMAND ${WITH_TEST_SESSION} ${WITH_DISPLAY} $<TARGET_FILE:page_harness> --timeout=90 ${ARGN}
      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${page}.html)
  set_tests_properties(page.${page} PROPERTIES TIMEOUT 120 LABELS pages)
endfunction()

corvane_page_test(splash)
corvane_page_test(splash_dark --dark --reduced-motion)
corvane_page_test(client_titlebar)
corvane_page_test(client_controls)
corvane_page_test(client_guard)
corvane_page_test(client_module)
corvane_page_test(client_linux "--user-agent=${CORVANE_PAGE_USER_AGENT}")
