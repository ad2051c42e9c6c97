// Batch mode: filled in with the command line.
