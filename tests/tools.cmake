# Stand-in services the tests start and stop themselves.

pkg_check_modules(FAKE_NOTIFY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(fake-notifications
  ${CMAKE_SOURCE_DIR}/tests/support/fake_notifications/main.cpp)
target_link_libraries(fake-notifications PRIVATE PkgConfig::FAKE_NOTIFY_GIO
  nlohmann_json::nlohmann_json)
target_compile_definitions(corvane_tests PRIVATE
  CORVANE_FAKE_NOTIFY_PATH="$<TARGET_FILE:fake-notifications>")
add_dependencies(corvane_tests fake-notifications)
