# End-to-end tests of the GTK backend: the framework on its real backend in
# the test program (corvane_gtk_tests), and the real program, all under
# Xvfb. One private display (tests/support/with-display) holds the whole
# program; its screen fits window main.
# The test program runs in a session of its own (tests/support/with-test-session,
# set in tests/pages/pages.cmake): a private session bus stands in for the
# desktop session's (without one the toolkit would start a bus of its own for
# the display), and the bus gets the temporary HOME too, with nothing started
# on demand, so that no accessibility bus or dconf writes into the caller's.

pkg_check_modules(GTK_TESTS_X11 REQUIRED IMPORTED_TARGET x11 xtst)
set(WITH_DISPLAY ${CMAKE_SOURCE_DIR}/tests/support/with-display)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)  # for with-test-session

file(GLOB GTK_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(corvane_gtk_tests ${GTK_TEST_SOURCES}
  ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/install_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/process_table.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/run_process.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/viewer_port_turn.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/viewer_record.cpp)
target_include_directories(corvane_gtk_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(corvane_gtk_tests PRIVATE corvane_gtk PkgConfig::GTK_TESTS_X11
  GTest::gtest GTest::gmock)
target_compile_definitions(corvane_gtk_tests PRIVATE
  CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  CORVANE_BINARY_PATH="$<TARGET_FILE:corvane-desktop>"
  CORVANE_PROGRAM_PATH="$<TARGET_FILE:corvane-app>")
add_dependencies(corvane_gtk_tests corvane-desktop)
corvane_uses_page_extension(corvane_gtk_tests)
# A library without the engine's entry, which the tests of an install whose
# page extension the engine could not use put in its place (never installed).
add_library(corvane_not_an_extension MODULE
  ${CMAKE_CURRENT_LIST_DIR}/not_an_extension/library.cpp)
set_target_properties(corvane_not_an_extension PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_compile_definitions(corvane_gtk_tests PRIVATE
  CORVANE_NOT_AN_EXTENSION="$<TARGET_FILE:corvane_not_an_extension>")
add_dependencies(corvane_gtk_tests corvane_not_an_extension)
add_test(NAME gtk.backend
  COMMAND ${WITH_TEST_SESSION} ${WITH_DISPLAY} $<TARGET_FILE:corvane_gtk_tests>)
set_tests_properties(gtk.backend PROPERTIES TIMEOUT 900 LABELS gtk)

# The page object script in the engine, with a stand-in message handler, in a
# session of its own as the other page tests (tests/pages/pages.cmake).
add_test(NAME page.page_object
  COMMAND ${WITH_TEST_SESSION} ${WITH_DISPLAY} $<TARGET_FILE:page_harness> --timeout=90
    ${CMAKE_SOURCE_DIR}/tests/e2e/pages/page_object.html)
set_tests_properties(page.page_object PROPERTIES TIMEOUT 120 LABELS pages)
