// The simulation study: reads ./data/data.txt, fits the reference, and compares the
// estimators over the replications.
#include "study/study.h"

int main() { return run_study(study_defaults, default_data_path); }
