# Empty dependencies file for generate_data.
# This may be replaced when dependencies are built.
