// File reading and atomic writing: filled in with the command line.
