// subsample_fit on MPI: run as mpirun -n N subsample_fit with the options of the
// one-process program.
#include <mpi.h>

#include <cstdio>

#include "cluster/mpi_fit.h"
#include "command_line/command_line.h"
#include "study/memory.h"

int main(int argc, char** argv)
{
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  if (provided < MPI_THREAD_FUNNELED) {
    std::fprintf(stderr, "subsample_fit: this MPI library cannot run threads beside its calls\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  end_on_signals_without_partial_outputs();
  reuse_freed_memory();
  const int status = finish_output("subsample_fit", run_mpi_fit(argc, argv));
  MPI_Finalize();
  return status;
}
