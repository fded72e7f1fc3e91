# Fuzz targets for every reader of outside input (tests/fuzz/*.cpp, one
# target per file, its seeds in tests/fuzz/corpus/<name>/).
#
# -DCORVANE_FUZZ=ON with clang (tests/fuzz/run.sh sets it up) builds each as
# a libFuzzer program, fuzz_<name>, under AddressSanitizer and UBSan. In the
# ordinary build each is linked with a small replay main instead, and ctest
# feeds it every seed (fuzz.<name>), so that no target rots.
file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
list(FILTER FUZZ_TARGET_SOURCES EXCLUDE REGEX "/replay_main\\.cpp$")
foreach(source ${FUZZ_TARGET_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  if(CORVANE_FUZZ)
    add_executable(fuzz_${name} ${source})
    target_link_libraries(fuzz_${name} PRIVATE corvane_core)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  elseif(BUILD_TESTING)
    add_executable(fuzz_replay_${name} ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_replay_${name} PRIVATE corvane_core)
    add_test(NAME fuzz.${name}
      COMMAND fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  endif()
endforeach()
