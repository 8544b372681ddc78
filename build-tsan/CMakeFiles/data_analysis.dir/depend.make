# Empty dependencies file for data_analysis.
# This may be replaced when dependencies are built.
