// subsample_study on MPI: run as mpirun -n N subsample_study with the options of the
// one-process program.
#include <mpi.h>

#include <cstdio>

#include "cluster/mpi_sweep.h"
#include "command_line/command_line.h"

int main(int argc, char** argv)
{
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  if (provided < MPI_THREAD_FUNNELED) {
    std::fprintf(stderr, "subsample_study: this MPI library cannot run threads beside its calls\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  end_on_signals_without_partial_outputs();
  const int status = finish_output("subsample_study", run_mpi_study(argc, argv));
  MPI_Finalize();
  return status;
}
