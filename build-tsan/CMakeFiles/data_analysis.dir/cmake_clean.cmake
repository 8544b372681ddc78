file(REMOVE_RECURSE
  "CMakeFiles/data_analysis.dir/src/programs/data_analysis.cpp.o"
  "CMakeFiles/data_analysis.dir/src/programs/data_analysis.cpp.o.d"
  "data_analysis"
  "data_analysis.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/data_analysis.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
