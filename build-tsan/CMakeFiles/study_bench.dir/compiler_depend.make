# Empty compiler generated dependencies file for study_bench.
# This may be replaced when dependencies are built.
