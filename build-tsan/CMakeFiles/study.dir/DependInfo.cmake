
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/command_line/analysis_options.cpp" "CMakeFiles/study.dir/src/command_line/analysis_options.cpp.o" "gcc" "CMakeFiles/study.dir/src/command_line/analysis_options.cpp.o.d"
  "/work/main/src/command_line/command_line.cpp" "CMakeFiles/study.dir/src/command_line/command_line.cpp.o" "gcc" "CMakeFiles/study.dir/src/command_line/command_line.cpp.o.d"
  "/work/main/src/estimators/IBOSS_algorithm.cpp" "CMakeFiles/study.dir/src/estimators/IBOSS_algorithm.cpp.o" "gcc" "CMakeFiles/study.dir/src/estimators/IBOSS_algorithm.cpp.o.d"
  "/work/main/src/estimators/NEW_algorithm.cpp" "CMakeFiles/study.dir/src/estimators/NEW_algorithm.cpp.o" "gcc" "CMakeFiles/study.dir/src/estimators/NEW_algorithm.cpp.o.d"
  "/work/main/src/estimators/SLEV_algorithm.cpp" "CMakeFiles/study.dir/src/estimators/SLEV_algorithm.cpp.o" "gcc" "CMakeFiles/study.dir/src/estimators/SLEV_algorithm.cpp.o.d"
  "/work/main/src/estimators/SRHT_algorithm.cpp" "CMakeFiles/study.dir/src/estimators/SRHT_algorithm.cpp.o" "gcc" "CMakeFiles/study.dir/src/estimators/SRHT_algorithm.cpp.o.d"
  "/work/main/src/estimators/UNIFORM_algorithm.cpp" "CMakeFiles/study.dir/src/estimators/UNIFORM_algorithm.cpp.o" "gcc" "CMakeFiles/study.dir/src/estimators/UNIFORM_algorithm.cpp.o.d"
  "/work/main/src/estimators/VDA_algorithm.cpp" "CMakeFiles/study.dir/src/estimators/VDA_algorithm.cpp.o" "gcc" "CMakeFiles/study.dir/src/estimators/VDA_algorithm.cpp.o.d"
  "/work/main/src/numerics/check.cpp" "CMakeFiles/study.dir/src/numerics/check.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/check.cpp.o.d"
  "/work/main/src/numerics/clock.cpp" "CMakeFiles/study.dir/src/numerics/clock.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/clock.cpp.o.d"
  "/work/main/src/numerics/cpu.cpp" "CMakeFiles/study.dir/src/numerics/cpu.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/cpu.cpp.o.d"
  "/work/main/src/numerics/data.cpp" "CMakeFiles/study.dir/src/numerics/data.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/data.cpp.o.d"
  "/work/main/src/numerics/group_means.cpp" "CMakeFiles/study.dir/src/numerics/group_means.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/group_means.cpp.o.d"
  "/work/main/src/numerics/least_squares.cpp" "CMakeFiles/study.dir/src/numerics/least_squares.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/least_squares.cpp.o.d"
  "/work/main/src/numerics/random.cpp" "CMakeFiles/study.dir/src/numerics/random.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/random.cpp.o.d"
  "/work/main/src/numerics/select.cpp" "CMakeFiles/study.dir/src/numerics/select.cpp.o" "gcc" "CMakeFiles/study.dir/src/numerics/select.cpp.o.d"
  "/work/main/src/study/one_experiment.cpp" "CMakeFiles/study.dir/src/study/one_experiment.cpp.o" "gcc" "CMakeFiles/study.dir/src/study/one_experiment.cpp.o.d"
  "/work/main/src/study/replication_engine.cpp" "CMakeFiles/study.dir/src/study/replication_engine.cpp.o" "gcc" "CMakeFiles/study.dir/src/study/replication_engine.cpp.o.d"
  "/work/main/src/study/study.cpp" "CMakeFiles/study.dir/src/study/study.cpp.o" "gcc" "CMakeFiles/study.dir/src/study/study.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
