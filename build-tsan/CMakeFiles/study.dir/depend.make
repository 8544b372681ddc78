# Empty dependencies file for study.
# This may be replaced when dependencies are built.
