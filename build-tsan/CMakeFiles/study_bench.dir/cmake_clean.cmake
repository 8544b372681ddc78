file(REMOVE_RECURSE
  "CMakeFiles/study_bench.dir/bench/study_bench.cpp.o"
  "CMakeFiles/study_bench.dir/bench/study_bench.cpp.o.d"
  "study_bench"
  "study_bench.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/study_bench.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
