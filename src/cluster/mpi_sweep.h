#pragma once

// subsample_study on MPI: the same command line on every process of the job.
//
// Rank 0 checks the options, reads or generates each data set and sends it to the
// other ranks, and writes the summary, the CSV and the plot. The replications of each
// cell are split into contiguous blocks, one per rank in rank order; every rank runs
// its block on its own threads (its stream jumped to its first replication) and rank
// 0 gathers the outcomes in replication order, so every output is the one of a single
// process with the same options, the time columns aside. A rank that fails (an
// exception, memory exhausted) reports to rank 0, which stops the job with one message
// naming the rank and the reason and exit status 1; completed cells stay in the CSV.
//
// Returns this process's exit status. MPI must be initialised with at least
// MPI_THREAD_FUNNELED; only the calling thread talks to MPI.
int run_mpi_study(int argc, const char* const* argv);
