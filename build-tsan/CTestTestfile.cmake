# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main/build-tsan
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build-tsan/unit_tests[1]_include.cmake")
add_test([=[generate_data.writes_a_small_data_set]=] "/work/main/build-tsan/generate_data" "--rows" "20" "--seed" "3" "--design" "mixture" "--noise" "chi2" "--out" "/work/main/build-tsan/tool-test/data.txt")
set_tests_properties([=[generate_data.writes_a_small_data_set]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;93;add_test;/work/main/CMakeLists.txt;0;")
add_test([=[generate_data.refuses_an_unknown_option]=] "/work/main/build-tsan/generate_data" "--bogus" "x")
set_tests_properties([=[generate_data.refuses_an_unknown_option]=] PROPERTIES  WILL_FAIL "TRUE" _BACKTRACE_TRIPLES "/work/main/CMakeLists.txt;95;add_test;/work/main/CMakeLists.txt;0;")
