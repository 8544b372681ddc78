#pragma once

// subsample_fit on MPI: the same command line on every process of the job, one fit of
// one data set by every process (cluster/cluster_stream.h).
//
// Rank 0 checks the options and settles the plan of the text from its first lines,
// before any pass, and sends the plan, the parts' sizes and the seed to the others
// (without --seed, rank 0's clock picks it for all). Every process then reads its share
// of the text in every pass of every fit; every process ends each pass with the state of
// one process, so the fits are those of subsample_fit --stream on one process, bit for
// bit, whatever the processes and threads. Only streamed methods run. Rank 0 prints and
// writes the CSV. A process that fails stops the run with one message naming its rank
// and the reason, exit status 1.
//
// Returns this process's exit status. MPI must be initialised with at least
// MPI_THREAD_FUNNELED; only the calling thread talks to MPI.
int run_mpi_fit(int argc, const char* const* argv);
