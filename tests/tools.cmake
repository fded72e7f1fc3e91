# Stand-in services the tests start and stop themselves.

pkg_check_modules(FAKE_NOTIFY_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(fake-notifications
  ${CMAKE_SOURCE_DIR}/tests/support/fake_notifications/main.cpp)
target_link_libraries(fake-notifications PRIVATE PkgConfig::FAKE_NOTIFY_GIO
  nlohmann_json::nlohmann_json)
target_compile_definitions(corvane_tests PRIVATE
  CORVANE_FAKE_NOTIFY_PATH="$<TARGET_FILE:fake-notifications>")
add_dependencies(corvane_tests fake-notifications)

# A stand-in login import helper (never installed).
add_executable(fake_login_helper ${CMAKE_SOURCE_DIR}/tests/support/fake_login_helper/main.cpp)
target_link_libraries(fake_login_helper PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(corvane_tests PRIVATE
  CORVANE_FAKE_LOGIN_HELPER_PATH="$<TARGET_FILE:fake_login_helper>")
add_dependencies(corvane_tests fake_login_helper)
