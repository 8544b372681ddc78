
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/IBOSS_algorithm_test.cpp" "CMakeFiles/unit_tests.dir/tests/IBOSS_algorithm_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/IBOSS_algorithm_test.cpp.o.d"
  "/work/main/tests/NEW_algorithm_test.cpp" "CMakeFiles/unit_tests.dir/tests/NEW_algorithm_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/NEW_algorithm_test.cpp.o.d"
  "/work/main/tests/SLEV_algorithm_test.cpp" "CMakeFiles/unit_tests.dir/tests/SLEV_algorithm_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/SLEV_algorithm_test.cpp.o.d"
  "/work/main/tests/SRHT_algorithm_test.cpp" "CMakeFiles/unit_tests.dir/tests/SRHT_algorithm_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/SRHT_algorithm_test.cpp.o.d"
  "/work/main/tests/UNIFORM_algorithm_test.cpp" "CMakeFiles/unit_tests.dir/tests/UNIFORM_algorithm_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/UNIFORM_algorithm_test.cpp.o.d"
  "/work/main/tests/VDA_algorithm_test.cpp" "CMakeFiles/unit_tests.dir/tests/VDA_algorithm_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/VDA_algorithm_test.cpp.o.d"
  "/work/main/tests/bit_exactness_test.cpp" "CMakeFiles/unit_tests.dir/tests/bit_exactness_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/bit_exactness_test.cpp.o.d"
  "/work/main/tests/command_line_test.cpp" "CMakeFiles/unit_tests.dir/tests/command_line_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/command_line_test.cpp.o.d"
  "/work/main/tests/data_test.cpp" "CMakeFiles/unit_tests.dir/tests/data_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/data_test.cpp.o.d"
  "/work/main/tests/dense_solve_test.cpp" "CMakeFiles/unit_tests.dir/tests/dense_solve_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/dense_solve_test.cpp.o.d"
  "/work/main/tests/generators_test.cpp" "CMakeFiles/unit_tests.dir/tests/generators_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/generators_test.cpp.o.d"
  "/work/main/tests/least_squares_test.cpp" "CMakeFiles/unit_tests.dir/tests/least_squares_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/least_squares_test.cpp.o.d"
  "/work/main/tests/one_experiment_test.cpp" "CMakeFiles/unit_tests.dir/tests/one_experiment_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/one_experiment_test.cpp.o.d"
  "/work/main/tests/random_test.cpp" "CMakeFiles/unit_tests.dir/tests/random_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/random_test.cpp.o.d"
  "/work/main/tests/replication_engine_test.cpp" "CMakeFiles/unit_tests.dir/tests/replication_engine_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/replication_engine_test.cpp.o.d"
  "/work/main/tests/select_test.cpp" "CMakeFiles/unit_tests.dir/tests/select_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/select_test.cpp.o.d"
  "/work/main/tests/study_test.cpp" "CMakeFiles/unit_tests.dir/tests/study_test.cpp.o" "gcc" "CMakeFiles/unit_tests.dir/tests/study_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-tsan/CMakeFiles/study.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
